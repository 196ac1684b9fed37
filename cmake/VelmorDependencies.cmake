# Every third-party library, found once, as imported targets for the folders to link.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
# The video plane's H.264 encoder, called directly: libavcodec 5.1 cannot hand it the
# per-macroblock hints of what did not change.
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
# xkbcommon only for its keysym and character tables.
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xdamage xfixes xtst xrandr xscrnsaver
                  xkbcommon)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# Debian's libyuv ships no pkg-config file.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(Velmor::yuv UNKNOWN IMPORTED)
set_target_properties(Velmor::yuv PROPERTIES IMPORTED_LOCATION ${YUV_LIBRARY}
                                             INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
