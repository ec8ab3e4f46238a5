#!/usr/bin/env bash
# Runs the README's demo command on this build tree and checks what it shows: the identity
# from the simulator, ten readings and their summary.
set -uo pipefail
demo=$1
out=$(timeout 60 bash "$demo" 2>&1)
status=$?
fail() { echo "demo test: $*"; echo "--- demo output:"; echo "$out"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q '^Model: *ZX4127$' <<<"$out" || fail "no identity line with ZX4127"
readings=$(sed -n '/^\$ zx4127 read/,$p' <<<"$out" | grep -cE '^-?[0-9][0-9.eE+-]* [^ ]*V$')
[ "$readings" -eq 10 ] || fail "$readings readings, not 10"
grep -qE '^summary: count=10 min=.+ max=.+ mean=.+ stddev=.+$' <<<"$out" || fail "no summary of 10 readings"
echo "demo test: passed"
