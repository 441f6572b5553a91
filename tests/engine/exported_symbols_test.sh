#!/usr/bin/env bash
# The engine library defines exactly the functions and data that its public
# header declares as global symbols; every internal name is local to it.
#
#   exported_symbols_test.sh <librombel_engine.a> <rb_engine.h>
set -euo pipefail

library=$1 header=$2

# Declared: every rb_ name followed by "(" or "[" in a declaration line.
declared=$(grep -oE '\brb_[a-z0-9_]+ *[(\[]' "$header" | tr -d ' ([' | sort -u)
defined=$(nm --defined-only --extern-only "$library" | awk 'NF == 3 { print $3 }' | sort -u)

if [ "$declared" != "$defined" ]; then
  echo "exported_symbols_test: the library's global symbols differ from the header's interface" >&2
  diff <(echo "$declared") <(echo "$defined") >&2 || true
  exit 1
fi
[ "$(echo "$declared" | wc -l)" -ge 29 ] || { echo "exported_symbols_test: too few names found in $header" >&2; exit 1; }
echo "exported_symbols_test: $(echo "$declared" | wc -l) symbols, all declared in the header"
