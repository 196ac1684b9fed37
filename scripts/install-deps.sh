#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the application need.
# Idempotent: packages already present are left alone. Fails loudly on any missing package.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # logging and formatting
  libspdlog-dev libfmt-dev
  # crypto, compression, hashing
  libssl-dev libzstd-dev liblz4-dev libxxhash-dev
  # media codecs and conversion
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libopus-dev libspeexdsp-dev libvpx-dev libyuv-dev
  # X11 capture, cursor, input injection, display geometry, screen saver
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxtst-dev libxrandr-dev libxss-dev
  # which character a keysym stands for, so typed text finds its key on any layout
  libxkbcommon-dev
  # audio
  libpulse-dev pulseaudio pulseaudio-utils
  # interface
  qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core
  # network and records
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev
  # GLib reads the autostart entry back in the tests, as a desktop session does
  libglib2.0-dev
  # systemd-analyze reads the login item's user unit back in the tests, as systemd does
  systemd
  # test servers and tools
  xvfb xauth x11-utils iproute2 nftables
  # the application tests drive its window with real X input and read its screenshots
  xdotool tesseract-ocr tesseract-ocr-eng
  # the real clipboard test exchanges text with another X client
  xclip
  # the paste action is tested against Debian's own terminal with its stock key bindings
  xterm
  # the keyboard layout tests give each test X server its own layout (setxkbmap)
  x11-xkb-utils
  # the loopback HTTP server of the updater and log-upload tests; curl for their benchmark
  python3 curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The build fetches the interface's font and icons with npm. Any npm on the PATH will
# do (some machines carry a newer Node.js of their own); only a machine without one
# gets Debian's.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

for p in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "install-deps: package $p did not install" >&2
    exit 1
  fi
done
