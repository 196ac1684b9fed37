#!/usr/bin/env bash
# Installs the dependencies, builds the application in Release and starts it in the
# current X session.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF \
  -DVELMOR_BUILD_APP=ON >/dev/null
cmake --build "$build" --target velmor-remote
exec "$build/app/velmor-remote"
