# Shared by the fuzz scripts: their arguments, the clang they build with and how a target runs.
# The caller sets `here` (the tree) first.

fuzz_sanitizers=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# Reads "[seconds] [--out DIR]" into `seconds` (default 60) and `out` (default build-fuzz) and
# finds clang++ (`cxx`); $1 names the script in its messages.
fuzz_setup() {
  local name="$1"
  shift
  seconds=60
  out="$here/build-fuzz"
  while (($#)); do
    case "$1" in
      --out) out="$2"; shift 2 ;;
      *) seconds="$1"; shift ;;
    esac
  done
  cxx="$(command -v clang++ || command -v clang++-14 || true)"
  [ -n "$cxx" ] || { echo "$name: clang++ is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
}

# Runs the fuzz binary $1 on corpus $2 for `seconds`; crashing inputs land in findings dir $3.
fuzz_run() {
  "$1" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$3/" -print_final_stats=1 "$2"
}
