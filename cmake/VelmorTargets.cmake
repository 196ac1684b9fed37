# Shared helpers for the per-folder libraries, test suites, benchmarks and fuzz targets.

function(velmor_setup_sanitizers)
  if(VELMOR_SANITIZE OR VELMOR_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # Programs link position-dependent: a position-independent one carries millions of
    # relative relocations for the sanitizers' metadata, which every test process (one
    # per test) applied at its start, about half a second each.
    add_link_options(-fsanitize=address,undefined -no-pie)
  endif()
endfunction()

# With VELMOR_WARNINGS_AS_ERRORS a warning fails the compile of its source, so no object
# of a source that warns is ever built or cached: the gate holds for every source of the
# tree, whether ninja compiles it, the compiler cache answers for it or it was built
# before.
function(velmor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELMOR_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmor_fuzzer_coverage(<libraries...>)
# With VELMOR_FUZZ, compiles the libraries with libFuzzer's coverage, so the fuzz targets
# (which add libFuzzer's main) link the very objects the tests link: one sanitized build
# serves both. Outside a fuzz target nothing reads the coverage; the sanitizers' runtime
# holds the hooks it calls.
function(velmor_fuzzer_coverage)
  if(NOT VELMOR_FUZZ)
    return()
  endif()
  foreach(library IN LISTS ARGN)
    get_target_property(type ${library} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()

# Runs scripts/check-layers.sh before any library compiles, so an include that points up
# the library graph stops the build.
function(velmor_add_layer_check)
  add_custom_target(velmor_layer_check ALL
                    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    COMMENT "Checking that every include points down the library graph")
endfunction()

# velmor_build_tree_paths(<target> <NAME> <program target or path> [<NAME> <...>]...)
# Defines each NAME in the target's sources as where the program (or the path) is below
# the top of the build tree; tests/support/build_tree_path.h makes it whole again at run
# time. A compile command that carried the checkout's own folder would differ in every
# clone and miss the compiler cache the clone before filled.
function(velmor_build_tree_paths target)
  set(definitions)
  while(ARGN)
    list(POP_FRONT ARGN name where)
    if(TARGET ${where})
      set(relative "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${where}>,${CMAKE_BINARY_DIR}>")
    else()
      file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${where})
    endif()
    list(APPEND definitions "${name}=\"${relative}\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()

# velmor_unity_batches(<target> <sources...>)
# With VELMOR_UNITY_BUILD, compiles the target's sources in batches of up to
# VELMOR_UNITY_BATCH_SIZE files, each batch one translation unit: the headers every
# source includes (spdlog, fmt, the standard library) are parsed and instantiated once
# per batch instead of once per file. A batch never mixes sub-folders, whose files may
# open namespaces of their own. File-local names (anonymous namespace, static) must
# therefore be unique within a folder; a file whose local names cannot be is marked
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt with the reason.
function(velmor_unity_batches target)
  if(NOT VELMOR_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source IN LISTS ARGN)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(folder ${source} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${VELMOR_UNITY_BATCH_SIZE}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${key}_${batch})
  endforeach()
endfunction()

# Under clang a library's files also get the thread-safety analysis: a member read or
# written without the lock that guards it (GUARDED_BY), or a function called without the
# lock it requires (REQUIRES), fails the compile. The macros of base/thread_annotations.h
# mean nothing to GCC. Tests are left out: they drive a locked part's steps one by one
# under the part's own std::unique_lock, which the analysis cannot follow.
function(velmor_thread_safety_analysis target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
endfunction()

# velmor_add_library(<name> [SKIP_DIRS <dirs...>] [SKIP_FILES <files...>]
#                     [LINKS <libs...>] [PRIVATE_LINKS <libs...>])
# Builds every .cpp below the calling folder into one static library. Sub-folders in
# SKIP_DIRS (libraries of their own) and files in SKIP_FILES (program entries) are
# left out. LINKS are the libraries whose headers this library's own headers include;
# PRIVATE_LINKS are used by its sources alone. Includes are written from the repository
# root ("capture/tile_change_votes.h"); scripts/check-layers.sh keeps them pointing down
# the library graph.
function(velmor_add_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS;SKIP_DIRS;SKIP_FILES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_SKIP_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  foreach(file IN LISTS ARG_SKIP_FILES)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(NOT sources)
    # A folder whose headers are all it has so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  velmor_unity_batches(${name} ${sources})
  add_dependencies(${name} velmor_layer_check)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  velmor_warnings(${name})
  velmor_thread_safety_analysis(${name})
endfunction()

# velmor_discover_test_suites(<target> [EACH_TEST <suites...>])
# Registers the test program's tests with ctest once it links, one ctest test per
# GoogleTest suite (named after the suite) that runs the suite's tests in one process.
# Under the sanitizers a process costs 0.1-1.4 s of CPU to start and to leak-check at
# its exit, most of it the sanitizers' own set-up and the scan of every loaded library's
# data, which no test can shed; a suite's tests share it. Suites in EACH_TEST, whose
# tests need a fresh process each or ctest properties of their own, get one ctest test
# per test, named <suite>.<test>. The registered names collect in <target>_TESTS.
function(velmor_discover_test_suites target)
  cmake_parse_arguments(ARG "" "" "EACH_TEST" ${ARGN})
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  string(REPLACE ";" "," each_test "${ARG_EACH_TEST}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${ctest_file}
            -D EACH_TEST=${each_test} -D TEST_TIMEOUT=300 -D TEST_LIST_VARIABLE=${target}_TESTS
            -D TEST_REPORTS_DIR=${VELMOR_TEST_REPORTS_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/VelmorSuiteTests.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file} "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\n"
                             "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

function(velmor_test_executable target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;EACH_TEST" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  velmor_unity_batches(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} velmor_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  velmor_warnings(${target})
  velmor_discover_test_suites(${target} EACH_TEST ${ARG_EACH_TEST})
endfunction()

# velmor_add_test_suite(<folder> LINKS <libs...> [EACH_TEST <suites...>]
#                       [OPTIMISED <sources...>])
# One GoogleTest executable per tests/<folder>, built from every *_test.cpp in it, its
# tests registered per suite (velmor_discover_test_suites). The OPTIMISED sources, whose
# tests mean something only in an optimised build without the sanitizers, make an
# executable of their own, velmor_<folder>_optimised_tests, so that such a build compiles
# them without the folder's other tests.
function(velmor_add_test_suite folder)
  cmake_parse_arguments(ARG "" "" "LINKS;EACH_TEST;OPTIMISED" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(ARG_OPTIMISED)
    list(TRANSFORM ARG_OPTIMISED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM sources ${ARG_OPTIMISED})
    velmor_test_executable(velmor_${folder}_optimised_tests SOURCES ${ARG_OPTIMISED}
                           LINKS ${ARG_LINKS} EACH_TEST ${ARG_EACH_TEST})
  endif()
  if(sources)
    velmor_test_executable(velmor_${folder}_tests SOURCES ${sources} LINKS ${ARG_LINKS}
                           EACH_TEST ${ARG_EACH_TEST})
  endif()
endfunction()
