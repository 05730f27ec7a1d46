#!/usr/bin/env bash
# Whole-program benchmark: generates mixed captures of several sizes (plain
# and gzip) and times whole processes side by side on the same files.
#
#   bash bench/run.sh [--sizes "200000 1000000 5000000"] [--runs 5] [--dir DIR]
#
# Rows: reading the file (cat), tarnwick analyze --json with the default
# modules, tarnwick index, tarnwick compare of the capture against a copy
# shifted in time with packets lost and delayed (bench/derive_capture), tarnwick find --packet N on the indexed capture,
# the start-up cost of a command (tarnwick version, next to true),
# tcpdump -r FILE -w /dev/null (the cost of just reading the file with a
# common tool; installed from Debian when missing), and for gzip input zcat
# and tarnwick analyze.  A tshark row (tshark -r FILE -q -z expert) is added
# when tshark is already installed; this script does not install it.  Times are wall-clock seconds (median, min, max of the runs); peak
# RSS is the largest maximum resident set size the kernel reported.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="200000 1000000 5000000"
runs=5
dir="${TMPDIR:-/tmp}/tarnwick-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    *) echo "usage: bench/run.sh [--sizes \"N ...\"] [--runs N] [--dir DIR]" >&2; exit 2 ;;
  esac
done

TARNWICK_SETUP_EXTRA="tcpdump ${TARNWICK_SETUP_EXTRA:-}" bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
ninja -C build-bench tarnwick gen_capture derive_capture measure >/dev/null
bin=build-bench
tw="$bin/tarnwick"
measure="$bin/bench/measure"
mkdir -p "$dir"

# Keep the benchmark away from the user's own configuration, run log and
# rule-pack checks.
state="$dir/state"
mkdir -p "$state"
export XDG_CONFIG_HOME="$state/config" XDG_STATE_HOME="$state/state" HERONVALE_NO_LOG=1 TARNWICK_NO_RULES_UPDATE=1

row() {  # row NAME COMMAND... ; prints and remembers the median
  local name="$1"; shift
  local out
  out=$("$measure" "$runs" /dev/null -- "$@")
  read -r med min max rss code <<<"$out"
  printf "%-34s %9s %9s %9s %9s MiB %4s\n" "$name" "$med" "$min" "$max" "$((rss / 1024))" "$code"
  eval "t_${name//[^a-zA-Z0-9]/_}=$med"
}
ratio() {  # ratio LABEL A B: prints A/B
  awk -v a="$2" -v b="$3" -v l="$1" 'BEGIN { if (b > 0) printf "  %-44s %8.2f\n", l, a / b }'
}

for n in $sizes; do
  cap="$dir/mixed-$n.pcap"
  [ -s "$cap" ] || "$bin/bench/gen_capture" -n "$n" "$cap"
  [ -s "$cap.gz" ] || gzip -c -6 "$cap" >"$cap.gz"
  rm -f "$cap.twidx"
  echo
  echo "== $n packets: $(du -h "$cap" | cut -f1) plain, $(du -h "$cap.gz" | cut -f1) gzip; $runs runs each"
  printf "%-34s %9s %9s %9s %13s %4s\n" "tool" "median" "min" "max" "peak RSS" "exit"
  cat "$cap" "$cap.gz" >/dev/null  # warm the page cache for every row alike
  row "read (cat)" cat "$cap"
  have_tcpdump=0; have_tshark=0
  if command -v tcpdump >/dev/null; then have_tcpdump=1; row "tcpdump -r -w /dev/null" tcpdump -r "$cap" -w /dev/null; fi
  row "tarnwick analyze --json" "$tw" analyze --json "$cap"
  row "tarnwick index" "$tw" index "$cap"
  [ -s "$dir/mixed-$n-b.pcap" ] || "$bin/bench/derive_capture" "$cap" "$dir/mixed-$n-b.pcap"
  row "tarnwick compare --json" "$tw" compare --json "$cap" "$dir/mixed-$n-b.pcap"
  for k in 1 $((n / 2)) "$n"; do
    row "tarnwick find --packet $k" "$tw" find --packet "$k" "$cap"
  done
  # What every command pays before it reads anything.
  row "tarnwick version (start-up)" "$tw" version
  row "true (process start)" true
  row "zcat" zcat "$cap.gz"
  row "tarnwick analyze --json (gzip)" "$tw" analyze --json "$cap.gz"
  if command -v tshark >/dev/null; then have_tshark=1; row "tshark -q -z expert" tshark -r "$cap" -q -z expert; fi

  echo "ratios:"
  ratio "analyze / read" "$t_tarnwick_analyze___json" "$t_read__cat_"
  [ $have_tcpdump = 1 ] && ratio "analyze / tcpdump (target <= 2)" "$t_tarnwick_analyze___json" "$t_tcpdump__r__w__dev_null"
  [ $have_tshark = 1 ] && ratio "tshark / analyze (target >= 20)" "$t_tshark__q__z_expert" "$t_tarnwick_analyze___json"
  ratio "index / read" "$t_tarnwick_index" "$t_read__cat_"
  ratio "compare / analyze (target <= 2)" "$t_tarnwick_compare___json" "$t_tarnwick_analyze___json"
  ratio "analyze gzip / zcat (target <= 1.3)" "$t_tarnwick_analyze___json__gzip_" "$t_zcat"
done
