#!/usr/bin/env bash
# Makes the signed PDF files of the signing library's verification tests again, into
# sign/api/tests/fixtures/pades (kept in the tree): builds sign/api's pades_fixtures without the
# sanitizers in build/fixtures (JVO_FIXTURE_BUILD names another build folder; a sanitized one
# works too) and runs it; it signs some files under libfaketime. Needs the test dependencies
# (scripts/install-deps.sh). Port 47313 on 127.0.0.1 is named in the certificates' CRL
# distribution points; the tests serve the CRLs there.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${JVO_FIXTURE_BUILD:-build/fixtures}
out=sign/api/tests/fixtures/pades
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJVO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${JVO_JOBS:-3}" --target pades_fixtures >/dev/null
rm -rf "$out"
mkdir -p "$out"
# libfaketime is preloaded before the sanitizer runtime in the children of a sanitized build.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "$build/sign/api/pades_fixtures" "$PWD/$out"
