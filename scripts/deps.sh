#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need.
# A warm machine (everything present) never touches apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
  libavfilter-dev libavdevice-dev
  libsdl1.2debian libsdl1.2-dev
  libfmt-dev libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-l10n-tools
  libcurl4-openssl-dev
  libebur128-dev libcue-dev libuchardet-dev libtag1-dev
  libglib2.0-dev
  ffmpeg python3 python3-aiosmtpd openssl locales
  dbus dbus-daemon python3-dbus python3-gi at-spi2-core python3-pyatspi qt6-translations-l10n
  xvfb xauth openbox xdotool imagemagick x11-utils
  parallel valgrind time heaptrack
  desktop-file-utils appstream librsvg2-bin man-db bash-completion
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
