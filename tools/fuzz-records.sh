#!/usr/bin/env bash
# Builds the record-reader fuzz target with clang's libFuzzer (Debian clang and
# libfuzzer-14-dev) outside CMake, and runs it for a bounded time.
#   tools/fuzz-records.sh [seconds] [--out DIR]
# Crashing inputs land in DIR/findings; turn each into a reader test case.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/fuzz-common.sh"
fuzz_setup fuzz-records "$@"

mkdir -p "$out/corpus" "$out/findings"
"$cxx" -std=c++20 -g -O1 "${fuzz_sanitizers[@]}" \
  -I"$here/src" \
  "$here/tests/fuzz/record_fuzz.cpp" \
  "$here"/src/platform/json_record/*.cpp \
  "$here/src/plugins/manifest.cpp" "$here/src/platform/debug_string.cpp" \
  -lfmt -o "$out/record_fuzz"

# Seeds: the shapes a manifest takes, so the fuzzer starts from valid records.
seed() { printf '%s' "$2" > "$out/corpus/seed-$1.json"; }
seed object '{"name":"p","version":"1.0.0","description":"d","author":"a","main":"index.ts","permissions":[{"id":"i","description":"d"}],"lirn":{"name":"n","type":"t","permissions":["create-item"],"inputs":[{"id":"i","name":"n","type":"file","description":"d"}],"env":[{"id":"E","name":"e","type":"number","description":"d"}],"store":{"icon":"i","bg":"b","tagline":"t"},"defaultCollection":{"id":null,"name":"c","color":"red"},"filter":"f","allow-net":["h"]},"url":"u"}'
seed array '["n","1",null,"a",null,null,["n",null,[],"t",null,null,["i","b","t"],[null,"c","red"]]]'
seed mixed '{"a":{"x":[1,-2,3.5e-7,true,null,"\u00e9\ud83d\ude00"]},"t":null,"l":[[null,"c","r"],{"name":"c","color":"r"}]}'
seed dup '{"name":"a","name":"b"}'

echo "fuzz-records: running ${seconds}s"
fuzz_run "$out/record_fuzz" "$out/corpus" "$out/findings"
