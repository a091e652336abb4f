#!/usr/bin/env bash
# Installs the dependencies, builds the PAdES example and runs it: a SoftHSM2 card with a key and
# a certificate of a local test CA, a local time-stamp authority, and a plain C program that signs
# examples/sample-document.pdf through libjvopenwick's JVOPDF_ interface (visible signature and
# signature time stamp); the result is checked with pdfsig, openssl cms and openssl ts.
# Arguments go to the example ([PDF [SIGNED_OUT]]); the signed file is kept in SIGNED_OUT, by
# default build/example/signed.pdf.
# JVO_EXAMPLE=cades runs the CAdES example of the crypto library instead ([DOCUMENT [SIGNATURE_OUT]],
# by default examples/sample-document.txt and build/example/signature.p7s).
# JVO_JOBS=n builds with n jobs (default: every core).
set -euo pipefail
# Paths given are the caller's, from the folder the script was started in.
args=()
for a in "$@"; do
  case $a in /*) args+=("$a") ;; *) args+=("$PWD/$a") ;; esac
done
set -- "${args[@]+"${args[@]}"}"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

example=jvo_example_${JVO_EXAMPLE:-pades}
build=${JVO_BUILD_DIR:-build/example}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJVO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${JVO_JOBS:-$(nproc)}" --target "$example" >/dev/null

# The signed file stays where the example is told to keep it.
if [ $# -le 2 ]; then
  kept=$(cd "$build" && pwd)
  if [ "${JVO_EXAMPLE:-pades}" = cades ]; then
    set -- "${1:-$PWD/examples/sample-document.txt}" "${2:-$kept/signature.p7s}"
  else
    set -- "${1:-$PWD/examples/sample-document.pdf}" "${2:-$kept/signed.pdf}"
  fi
fi

# The example removes its servers and temporary files itself, also on Ctrl-C.
exec "$build/examples/$example" "$@"
