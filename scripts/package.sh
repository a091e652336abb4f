#!/usr/bin/env bash
# Builds the product's Debian package into build/package/: installs the build's Debian packages,
# configures a Release build with PREFIX /usr and Debian's hardening flags in build/release,
# builds it, packs it with CPack's DEB generator and judges the package with lintian (an error or
# a warning fails the script).
#
#   bash scripts/package.sh [CMAKE_OPTION...]
#
# Options go to the configure step, for the build settings of the product: the extensions
# allowed to start the host (-DJVO_HOST_CHROME_EXTENSIONS=id;id, -DJVO_HOST_FIREFOX_EXTENSIONS=),
# the host's product key (-DJVO_HOST_PRODUCT_KEY=pem -DJVO_HOST_PRODUCT_KEY_ID=hex), the CMF key
# (-DJVO_CMF_KEY=pem), the signing library's root and CA bundles (-DJVO_PNW_ROOT_BUNDLE=,
# -DJVO_PNW_CA_BUNDLE=).
#
# JVO_PACKAGE_BUILD_DIR=DIR packs an existing build instead (configured with PREFIX /usr), after
# building it: CI packs its gcc check build. JVO_LINTIAN=0 leaves lintian out. JVO_JOBS=n builds
# with n jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/package
jobs=${JVO_JOBS:-$(nproc)}

if [ -n "${JVO_PACKAGE_BUILD_DIR:-}" ]; then
  build=$JVO_PACKAGE_BUILD_DIR
  if [ $# -gt 0 ]; then
    cmake "$build" "$@"
  fi
else
  bash scripts/install-deps.sh
  build=build/release
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DJVO_BUILD_TESTS=OFF \
    -DJVO_HARDEN=ON "$@"
fi

# The prefix is compiled into the product (where it looks for its files): it must be the
# package's.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ "${prefix%/}" != /usr ]; then
  echo "package.sh: $build is configured with CMAKE_INSTALL_PREFIX=$prefix, not /usr" >&2
  exit 1
fi

cmake --build "$build" -j "$jobs"

work=$(cd "$build" && pwd)/package-work
rm -rf "$work" "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$work"
mv "$work"/*.deb "$out"/
rm -rf "$work"
deb=$(ls "$out"/*.deb)
echo "package: $deb"

if [ "${JVO_LINTIAN:-1}" != 0 ]; then
  # An error or a warning fails; the package has none. lintian leaves its ELF cache in TMPDIR.
  scratch=$(mktemp -d)
  status=0
  TMPDIR=$scratch lintian --fail-on error,warning --display-level '>=warning' "$deb" || status=$?
  rm -rf "$scratch"
  [ "$status" = 0 ] || exit "$status"
fi
