#!/usr/bin/env bash
# Fails when a library includes a header of a library above it in the graph, or when
# engine code includes Qt. The build runs this before compiling anything, so an upward
# include is refused as early as a syntax error. docs/ARCHITECTURE.md draws the graph.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each library and the libraries below it that it may include.
declare -A below=(
  [base]=""
  [platform]="base"
  [foundation]="base platform"
  [protocol]="base platform foundation"
  [codec]="base platform foundation protocol"
  [capture]="base platform foundation protocol codec"
  [media]="base platform foundation protocol"
  [clipboard]="base platform foundation protocol"
  [records]="base platform foundation"
  [host]="base platform foundation protocol clipboard codec capture media"
  [viewer]="base platform foundation protocol clipboard codec media"
  [net]="base platform foundation protocol clipboard codec capture media host viewer"
  [app/ui]="base platform"
  [app/dashboard]="base platform foundation protocol clipboard codec capture media records host viewer net app/ui"
  [app]="base platform foundation protocol clipboard codec capture media records host viewer net app/ui app/dashboard"
)

status=0
for lib in "${!below[@]}"; do
  [ -d "$lib" ] || continue
  allowed=" $lib ${below[$lib]} "
  # app/ui and app/dashboard are libraries of their own inside app/.
  inner=()
  [ "$lib" = app ] && inner=(--exclude-dir=ui --exclude-dir=dashboard)
  while IFS=: read -r file line target; do
    if [ -n "${below[$target]+known}" ] && [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $lib may not include $target/ (it sits above $lib)"
      status=1
    fi
  done < <(grep -rnoE "${inner[@]}" --include='*.h' --include='*.cpp' '^#include "[a-z_]+/([a-z_]+/)?' "$lib" |
           sed -E 's/#include "(app\/(ui|dashboard))\/$/\1/; s/#include "([a-z_]+)\/([a-z_]+\/)?$/\1/')
done

# Qt belongs to the interface: only app/ and platform/qt/ may include it.
while IFS= read -r hit; do
  echo "$hit: engine code may not include Qt"
  status=1
done < <(grep -rnE --include='*.h' --include='*.cpp' '^#include <Q[A-Za-z]+' \
           base platform foundation protocol clipboard codec capture media records host viewer net 2>/dev/null |
         grep -v '^platform/qt/' || true)

exit $status
