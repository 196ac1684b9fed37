#!/usr/bin/env bash
# Installs the dependencies, builds the application in Release and starts it in the
# current X session.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
options=(-DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_APP=ON)

# Whether the tree is configured with these options (each -DNAME=VALUE is cached as
# NAME:TYPE=VALUE). Other scripts configure the same tree otherwise (the peers' harness
# leaves the application out).
configured() {
  local option setting
  [ -f "$build/build.ninja" ] || return 1
  for option in "${options[@]}"; do
    setting="${option#-D}"
    grep -qE "^${setting%%=*}:[A-Z]+=${setting#*=}\$" "$build/CMakeCache.txt" || return 1
  done
}

# Configured once: the build itself configures again when a CMakeLists.txt changes, so a
# warm start only builds what changed.
if ! configured; then
  cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
fi
cmake --build "$build" --target velmor-remote
exec "$build/app/velmor-remote"
