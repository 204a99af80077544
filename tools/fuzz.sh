#!/usr/bin/env bash
# Builds every libFuzzer target with clang (Debian clang and libfuzzer-14-dev) outside CMake
# and runs each for a bounded time: the record reader, the gateway's request grammar and
# statement builder, the HTTP request head as the gateway reads it, and a write's head and body
# through the server's parser and the gateway's body reader.
#   tools/fuzz.sh [seconds per target] [--out DIR]   (FUZZ_SKIP_RECORDS=1 leaves the record reader out)
# Crashing inputs land in DIR/findings/<target>; turn each into a test case.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/fuzz-common.sh"
fuzz_setup fuzz "$@"

# The record reader has a script of its own, with its seeds.
[ "${FUZZ_SKIP_RECORDS:-}" = 1 ] || bash "$here/tools/fuzz-records.sh" "$seconds" --out "$out/records"

flags=(-std=c++20 -O1 -DBOOST_ASIO_NO_DEPRECATED -I"$here/gateway" -I"$here/src" -I/usr/include/postgresql)
libs=(-lpq -lssl -lcrypto -lspdlog -lfmt -lpthread)

# The gateway library once per run: instrumented with clang where clang 14 can compile it; its
# coroutine files ("Cannot represent a difference across sections") are built by g++ instead.
objects=()
build_library() {
  mkdir -p "$out/obj"
  local src obj
  local db="$here/src/platform/db"
  for src in "$here"/gateway/core/*.cpp "$here/src/platform/crypto/crypto.cpp" "$here/src/platform/log.cpp" \
             "$here/src/platform/runtime.cpp" "$here/src/platform/utf8.cpp" \
             "$db"/{connection,connection_detail,connection_statements,connection_pipeline,conninfo,error,param,pool,rows}.cpp; do
    obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cpp}").o"
    if ! "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$src" -o "$obj" 2>/dev/null; then
      g++ "${flags[@]}" -c "$src" -o "$obj"
    fi
    objects+=("$obj")
  done
}

build_target() {
  local name="$1"
  mkdir -p "$out/$name/corpus" "$out/$name/findings"
  "$cxx" "${flags[@]}" "${fuzz_sanitizers[@]}" "$here/tests/fuzz/$name.cpp" "${objects[@]}" "${libs[@]}" -o "$out/$name/$name"
}
run_target() {
  local name="$1"
  echo "fuzz: running $name for ${seconds}s"
  fuzz_run "$out/$name/$name" "$out/$name/corpus" "$out/$name/findings"
}

build_library

# Seeds: the shapes the front end sends, split into query, Prefer, Accept, Range and body: reads
# of a page, single objects, and inserts whose rows leave keys to their defaults.
build_target gateway_grammar_fuzz
seed() { printf "$2" > "$out/$1/corpus/seed-$3"; }
seed gateway_grammar_fuzz 'select=id,label&id=in.(1,"a,b")&order=id.desc.nullslast&limit=10&offset=5\0count=exact\0*/*\0items=0-9\0[{"id":1,"label":"x"}]' list
seed gateway_grammar_fuzz 'meta=cs.{"type":"scrape"}&label=like.*a*&or=(id.eq.1)\0return=representation\0application/vnd.pgrst.object+json\0\0{"label":"y"}' object
seed gateway_grammar_fuzz 'columns=id,label,meta\0missing=default, return=representation\0\0\0[{"id":1},{"label":"x","meta":{}},{}]' defaults
seed gateway_grammar_fuzz 'select=label&order=label.desc.nullsfirst,id&limit=3&offset=40\0count=exact\0\0items=2-4\0' page
run_target gateway_grammar_fuzz

build_target http_head_fuzz
seed http_head_fuzz 'GET /things?select=id&offset=9223372036854775807 HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nRange: items=1-\r\nOrigin: app://localhost\r\n\r\n' get
seed http_head_fuzz 'POST /items HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer a.b.c\r\nContent-Type: application/json\r\nContent-Length: 8\r\nPrefer: return=representation\r\n\r\n' post
run_target http_head_fuzz

build_target http_body_fuzz
seed http_body_fuzz 'POST /things?columns=id,label HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 33\r\nPrefer: missing=default\r\n\r\n[{"id":1},{"label":"x"},{"id":2}]' rows
seed http_body_fuzz 'POST /things HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[{},{\r\nb\r\n"id":1},{}]\r\n0\r\n\r\n' chunked
seed http_body_fuzz 'PATCH /things?id=eq.1 HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{"label":"new"}' patch
run_target http_body_fuzz
