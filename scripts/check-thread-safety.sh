#!/usr/bin/env bash
# Clang's thread-safety analysis over every file whose locks are annotated: those that
# include base/thread_annotations.h themselves, and for each header that does, the
# sources of its folder that define members of its classes (a class may be split over
# several files). A member read or written without the lock that guards it, or a
# function called without the lock it requires, fails the check. Syntax only: GCC
# builds the program.
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(base media protocol viewer host net capture platform foundation clipboard codec records)
annotated_headers=$(grep -rl --include='*.h' '#include "base/thread_annotations.h"' "${folders[@]}" || true)
sources=()
for header in $annotated_headers; do
  classes=$(grep -oE '^(class|struct) [A-Za-z_][A-Za-z0-9_]*' "$header" | awk '{print $2}' | paste -sd'|' || true)
  [ -n "$classes" ] || continue
  while IFS= read -r source; do
    sources+=("$source")
  done < <(grep -lE "^[A-Za-z].*\b($classes)::~?[A-Za-z_][A-Za-z0-9_]*\(" "$(dirname "$header")"/*.cpp || true)
done
while IFS= read -r source; do
  sources+=("$source")
done < <(grep -rl --include='*.cpp' '#include "base/thread_annotations.h"' "${folders[@]}" || true)
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)

# platform/qt's files include Qt's headers.
qt_flags=$(pkg-config --cflags Qt6Gui)
echo "thread-safety analysis of ${#sources[@]} file(s)"
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -I{} clang++ -std=c++20 -fsyntax-only -Wthread-safety \
    -Werror=thread-safety -fPIC $qt_flags -I. -DFMT_SHARED -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL \
    -DSPDLOG_SHARED_LIB {}
