#!/usr/bin/env bash
# timed.sh LOG KIND NAME CMD...: runs CMD, appends "KIND<TAB>NAME<TAB>wall<TAB>user<TAB>sys" to LOG.
log=$1 kind=$2 name=$3; shift 3
if [ "$name" = "@o" ]; then  # name a compile or link by its output
  prev=; for a in "$@"; do [ "$prev" = "-o" ] && name=$a; prev=$a; done
fi
start=$(date +%s.%N)
"$@"; rc=$?
end=$(date +%s.%N)
tf=$(mktemp); times >"$tf"
awk -v k="$kind" -v n="$name" -v s="$start" -v e="$end" '
  function sec(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
  NR == 2 { printf "%s\t%s\t%.3f\t%.3f\t%.3f\n", k, n, e - s, sec($1), sec($2) }' "$tf" >>"$log"
rm -f "$tf"
exit $rc
