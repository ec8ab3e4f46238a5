#!/usr/bin/env bash
# Compares the defined dynamic symbols of a shared library with the list it must export
# (tests/headers/exports/<library>.txt, one name a line; a new export is added there):
# any symbol missing or extra fails.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if ! diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
  echo "the dynamic symbol table of $library differs from $expected ('<' missing, '>' extra)"
  exit 1
fi
echo "$(wc -l < "$expected") symbols exported by $(basename "$library"), no other"
