#!/usr/bin/env bash
# Installs the dependencies, builds the CAdES example and runs it: a SoftHSM2 card with a key and
# a certificate of a local test CA, a local time-stamp authority, a CAdES-T signature of
# examples/sample-document.txt made on the card through the crypto library, verified through the
# library and with openssl. Arguments go to the example ([DOCUMENT [SIGNATURE_OUT]]).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${JVO_BUILD_DIR:-build/example}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJVO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${JVO_JOBS:-$(nproc)}" --target jvo_example_cades >/dev/null

# The example removes its servers and temporary files itself, also on Ctrl-C.
exec "$build/examples/jvo_example_cades" "$@"
