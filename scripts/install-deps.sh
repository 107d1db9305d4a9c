#!/usr/bin/env bash
# Installs the Debian packages Quennet's build and tests need (Debian 12).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev python3
  libgtest-dev pkg-config
  libcurl4-openssl-dev ca-certificates libcpp-httplib-dev curl
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  xvfb xauth x11-apps xdotool imagemagick fonts-dejavu-core
  libxml2-dev
  # XML files for comparing the engine with libxml2
  docbook-xml shared-mime-info fontconfig-config
  # the Debian package: manual pages, CPack's dependency list, its checks
  scdoc dpkg-dev file man-db lintian desktop-file-utils appstream
)
if [ "${QUENNET_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(libbenchmark-dev libpugixml-dev libtinyxml2-dev libxml2-dev valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
