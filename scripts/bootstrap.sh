#!/usr/bin/env bash
# Installs the Debian packages Vorlane needs to build, run and test.
# Quiet and idempotent; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache strace
  libgtest-dev libgmock-dev libfmt-dev libcli11-dev
  libiscsi-dev
  genisoimage xorriso p7zip-full libarchive-tools
  qemu-system-x86 nasm tgt
  clang-14 libclang-rt-14-dev
  linux-image-amd64 busybox-static qemu-block-extra cpio xz-utils
  qt6-base-dev libgl1-mesa-dev libqt6svg6
  xvfb xauth x11-utils xdotool imagemagick libglib2.0-bin desktop-file-utils
  appstream shared-mime-info dpkg-dev debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "bootstrap: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "bootstrap: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
