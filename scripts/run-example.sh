#!/usr/bin/env bash
# Installs the dependencies, builds the PAdES example and runs it: a SoftHSM2 card with a key and
# a certificate of a local test CA, a local time-stamp authority, and a plain C program that signs
# examples/sample-document.pdf through libjvopenwick's JVOPDF_ interface (visible signature and
# signature time stamp); the result is checked with pdfsig, openssl cms and openssl ts.
# Arguments go to the example ([PDF [SIGNED_OUT]]).
# JVO_EXAMPLE=cades runs the CAdES example of the crypto library instead ([DOCUMENT [SIGNATURE_OUT]]).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

example=jvo_example_${JVO_EXAMPLE:-pades}
build=${JVO_BUILD_DIR:-build/example}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJVO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${JVO_JOBS:-$(nproc)}" --target "$example" >/dev/null

# The example removes its servers and temporary files itself, also on Ctrl-C.
exec "$build/examples/$example" "$@"
