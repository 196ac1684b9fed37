#!/usr/bin/env bash
# Clang's thread-safety analysis over every file whose locks are annotated (those that
# include base/thread_annotations.h, directly or through their own header): a member
# read or written without the lock that guards it, or a function called without the
# lock it requires, fails the check. Syntax only: GCC builds the program.
set -euo pipefail
cd "$(dirname "$0")/.."

annotated_headers=$(grep -rl --include='*.h' '#include "base/thread_annotations.h"' \
  base media protocol viewer host net capture platform foundation clipboard codec records || true)
sources=()
for header in $annotated_headers; do
  [ -f "${header%.h}.cpp" ] && sources+=("${header%.h}.cpp")
done
while IFS= read -r source; do
  sources+=("$source")
done < <(grep -rl --include='*.cpp' '#include "base/thread_annotations.h"' \
  base media protocol viewer host net capture platform foundation clipboard codec records || true)
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)

echo "thread-safety analysis of ${#sources[@]} file(s)"
status=0
for source in "${sources[@]}"; do
  clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I. \
    -DFMT_SHARED -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB "$source" ||
    status=1
done
exit $status
