#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
set -euo pipefail

packages=(
  # build
  build-essential
  cmake
  pkg-config
  libgtest-dev
  libgmock-dev
  # OpenSSL and text
  openssl
  libssl-dev
  libutfcpp-dev
  zlib1g-dev
  # the card: SoftHSM2 tokens, PKCS#11 header and tools
  softhsm2
  libengine-pkcs11-openssl
  opensc
  gnutls-bin
  libp11-kit-dev
  # test oracles and tools
  coreutils
  python3
  qpdf
  poppler-utils
  # certutil and pk12util: the NSS database pdfsig verifies with
  libnss3-tools
  libjsoncpp-dev
  mupdf-tools
  # the PDF parser's fuzz target
  clang-14
  libclang-rt-14-dev
  libfaketime
  # HTTP proxy for the HTTP client's tests
  tinyproxy
)

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
