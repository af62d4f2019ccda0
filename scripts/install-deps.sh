#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Does nothing when all of them are present; runs `apt-get update` only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake g++ make ninja-build pkg-config
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  libarchive-dev libarchive-tools
  liblzma-dev nettle-dev libzstd-dev libbz2-dev libxml2-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libtiff-dev libtiff-tools zlib1g-dev libopenjp2-7-dev libopenjp2-tools
  libhpdf-dev libgif-dev poppler-utils qpdf
  imagemagick fonts-dejavu-core
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-osd
  qt6-base-dev libpng-dev
  valgrind
  xvfb xdotool openbox trayer
  python3
  libmsi-dev libgcab-dev wixl msitools gcab
  libcurl4-openssl-dev openssl
  libpugixml-dev libexpat1-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
