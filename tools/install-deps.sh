#!/usr/bin/env bash
# Installs what building (and, with --test, testing) needs but the machine lacks:
# Debian packages through apt-get, and the test tooling through npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libbrotli-dev libicu-dev zlib1g-dev
  gnome-keyring
  librsvg2-bin dpkg-dev
)
test_packages=(
  libgtest-dev googletest libbenchmark-dev
  xvfb xauth webkit2gtk-driver dbus dbus-x11 libsecret-tools
  chromium minisign openssl unzip zip p7zip-full python3 time xdotool
  clang libclang-rt-14-dev llvm-14
  desktop-file-utils appstream file x11-utils binutils
  hunspell-en-us poppler-utils at-spi2-core python3-pyatspi
)
packages=("${build_packages[@]}")
with_tests=0
if [ "${1:-}" = "--test" ]; then
  with_tests=1
  packages+=("${test_packages[@]}")
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "$with_tests" = 1 ]; then
  if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
