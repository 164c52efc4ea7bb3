#!/usr/bin/env bash
# Installs the Debian packages the encoder needs to build, run and test, only those that are missing.
# Works on a fresh Debian 12 machine as root; libfaac lives in the non-free component, which is added
# for the archive and suite the machine already uses when apt cannot find it. Where no archive entry
# is found to extend, the script stops and says what to add; it never guesses an archive address.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-tools lld libclang-rt-dev
  libgsm1-dev libspeex-dev libfaac-dev libfaad-dev
  ffmpeg
  libfltk1.3-dev xvfb xauth imagemagick xdotool
  libv4l-dev libasound2-dev
  iproute2 srt-tools netcat-openbsd
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() { $SUDO apt-get update -qq; updated=1; }

# Make sure apt knows every package; add non-free when libfaac-dev cannot be found.
if ! apt-cache show libfaac-dev >/dev/null 2>&1; then
  apt_update
fi
if ! apt-cache show libfaac-dev >/dev/null 2>&1; then
  # Extend the machine's own Debian archive entry; never guess an archive address.
  uri="" ; suite="" ; keyring=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    suite=$(awk '/^Suites:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    keyring=$(awk '/^Signed-By:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    read -r uri suite < <(awk '$1=="deb" && $2 !~ /^\[/ {print $2, $3; exit}' /etc/apt/sources.list) || true
  fi
  if [ -z "$uri" ] || [ -z "$suite" ]; then
    echo "setup: apt cannot find libfaac-dev, which is in Debian's non-free component, and no Debian" >&2
    echo "setup: archive entry was found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list" >&2
    echo "setup: to extend. Add the component non-free to your Debian archive entry (for example" >&2
    echo "setup: \"Components: main non-free\"), run apt-get update, then run this script again." >&2
    exit 1
  fi
  echo "setup: adding the non-free component of $uri $suite"
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: non-free"
    # The same source must name the same key as the existing entry, or apt refuses both.
    if [ -n "$keyring" ]; then echo "Signed-By: $keyring"; fi
  } | $SUDO tee /etc/apt/sources.list.d/qmencoder-non-free.sources >/dev/null
  apt_update
  if ! apt-cache show libfaac-dev >/dev/null 2>&1; then
    echo "setup: apt still cannot find libfaac-dev after adding the non-free component of $uri $suite;" >&2
    echo "setup: add the component non-free to your Debian archive entry by hand and run this script again." >&2
    exit 1
  fi
fi
[ "$updated" -eq 1 ] || apt_update
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
