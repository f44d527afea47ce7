#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: packages already present are left alone, and apt's index is
# refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsoxr-dev valgrind libebur128-dev
  juce-modules-source
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxcomposite-dev libxtst-dev libpng-dev libjpeg-dev zlib1g-dev
  libjack-jackd2-dev
  fonts-open-sans
  lilv-utils sox xvfb xauth imagemagick
  lv2-dev liblilv-dev sordi jalv jackd2 python3 python3-jack-client python3-numpy
  ardour
  hydrogen drumgizmo polyphone
  g++-aarch64-linux-gnu qemu-user googletest
  dpkg-dev lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # A mirror or its name server may fail for a moment: a few tries, each
  # fetching only what the one before did not.
  for attempt in 1 2 3 4; do
    if $SUDO apt-get update -qq &&
       $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
      break
    fi
    if [ "$attempt" -eq 4 ]; then
      echo "setup.sh: the packages could not be installed (see apt's messages above)" >&2
      exit 1
    fi
    echo "setup.sh: apt failed; trying again in $((attempt * 20)) s" >&2
    sleep $((attempt * 20))
  done
fi
