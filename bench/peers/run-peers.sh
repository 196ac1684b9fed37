#!/usr/bin/env bash
# The peer harness: our host and viewer beside x0vncserver and x11vnc (each shown by
# TigerVNC's vncviewer) on the same private Xvfb and the same scripted workloads. Not part
# of .ci/run: it installs the peers from Debian's archive, builds its programs in a
# Release tree of its own and prints one table (see peers.py --help for the options it
# passes on). The host's screen is X display 300 and the viewer's 301 unless --display
# names another pair; both must be free.
#   bench/peers/run-peers.sh [--display 420] [--size 3840x2400] [--workloads typing,latency] ...
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v X0tigervnc >/dev/null || need+=(tigervnc-scraping-server)
command -v vncviewer >/dev/null || need+=(tigervnc-viewer)
command -v x11vnc >/dev/null || need+=(x11vnc)
command -v Xvfb >/dev/null || need+=(xvfb)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi

# Its own tree: the harness leaves the tests and the application out, which would take
# their targets from a tree others build them in.
build=${VELMOR_PEERS_BUILD:-build/peers}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF \
  -DVELMOR_BUILD_APP=OFF -DVELMOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmor_peer_host velmor_peer_viewer peer_workload
exec python3 bench/peers/peers.py --tools "$build/bench/peers" "$@"
