#!/usr/bin/env bash
# The native layer check: it passes on the sources, and each kind of include
# that runs against the floors makes it fail on a small tree built here.
set -uo pipefail
cd "$(dirname "$0")/../.."
check=tools/check-layers.sh
failures=0

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# case name | file | include line | should pass
cases=(
  "a folder includes a lower floor|app/a.cpp|#include \"platform/b.h\"|pass"
  "a folder includes itself|nas/a.cpp|#include \"nas/b.h\"|pass"
  "a system header|core/a.cpp|#include <string>|pass"
  "platform includes app|platform/a.cpp|#include \"app/command_table.h\"|fail"
  "core includes platform|core/a.h|#include \"platform/files.h\"|fail"
  "nas includes local on its own floor|nas/a.cpp|#include \"local/store.h\"|fail"
  "an include without its folder|storage/a.cpp|#include \"cache.h\"|fail"
  "an include from outside the floors|secrets/a.cpp|#include \"tests/x.h\"|fail"
  "an indented include upwards|local/a.cpp|  #  include \"shell/shell.h\"|fail"
  "a folder without a floor|extra/a.cpp|#include \"core/text.h\"|fail"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name file line expect <<<"$entry"
  rm -rf "$tree"/*
  mkdir -p "$tree/core" "$tree/$(dirname "$file")"
  echo '#include "core/text.h"' >"$tree/core/text.cpp"
  printf '%s\n' "$line" >"$tree/$file"
  if "$check" "$tree" >"$tree.out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $name: expected $expect, got $got"; cat "$tree.out"
    failures=$((failures + 1))
  else
    echo "ok: $name ($got)"
  fi
done
rm -f "$tree.out"

if ! "$check" src; then
  echo "FAIL: the sources include against the floors"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ]
