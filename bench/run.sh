#!/usr/bin/env bash
# Whole-program benchmark: generates mixed captures of several sizes (plain
# and gzip) and times whole processes side by side on the same files, then a
# hostile capture at two sizes for the memory and time-linearity rows.
#
#   bash bench/run.sh [--sizes "1000000 5000000"] [--runs 5] [--dir DIR] [--hostile "2000000"]
#                     [--credentials "16000 32000 64000 128000"]
#
# Rows: reading the file (cat), tcpdump -r FILE -w /dev/null (the reading
# reference), tarnwick analyze --json with the default modules and with
# every module named, tarnwick compare of the capture against a copy shifted
# in time with packets lost and delayed (bench/derive_capture), tarnwick
# index, tarnwick find --packet N on the indexed capture, the start-up cost
# of a command (tarnwick version, next to true), zcat and tarnwick analyze
# of the gzip file, and tshark -r FILE -q -z expert (the established
# dissector's own analysis pass).  tcpdump and tshark are installed from
# Debian when missing.  Times are wall-clock seconds (median, min, max of
# the runs); peak RSS is the largest maximum resident set size the kernel
# reported.  The ratio lines give each target and whether this run met it.
# Each size's heading gives the processors the run may use (nproc):
# below four, tarnwick reads ahead with one worker, so a run under
# taskset -c 0,1 gives the figures of a two-processor machine.
# Below the analyze row, the flows and hosts the capture holds: the tables
# keep an entry for each (up to their caps), so peak memory follows them.
# With two sizes or more, the smallest capture is also given k times in one
# analyze (k the largest size over the smallest): peak memory against the
# packets alone, the conversations staying those of the smallest.
# --hostile N writes bench/hostile_capture captures of N and 2N packets
# ("" skips them) and times analyze with every module on both.  The default
# N is past the point where every table has reached its cap (about one
# million packets), so the two sizes compare the steady state.
# --credentials N... writes bench/gen_capture -credentials captures (every
# packet an FTP password from a new host: a cleartext finding, a new
# placeholder and a new secret each) and times analyze with the default
# modules on each; time should grow with the packets and no faster.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="1000000 5000000"
runs=5
dir="${TMPDIR:-/tmp}/tarnwick-bench"
hostile="2000000"
credentials="16000 32000 64000 128000"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --hostile) hostile="$2"; shift 2 ;;
    --credentials) credentials="$2"; shift 2 ;;
    *) echo "usage: bench/run.sh [--sizes \"N ...\"] [--runs N] [--dir DIR] [--hostile \"N\"] [--credentials \"N ...\"]" >&2; exit 2 ;;
  esac
done

TARNWICK_SETUP_EXTRA="tcpdump tshark ${TARNWICK_SETUP_EXTRA:-}" bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
ninja -C build-bench tarnwick gen_capture derive_capture measure hostile_capture >/dev/null
bin=build-bench
tw="$bin/tarnwick"
measure="$bin/bench/measure"
mkdir -p "$dir"

# Keep the benchmark away from the user's own configuration, run log and
# rule-pack checks.
state="$dir/state"
mkdir -p "$state"
export XDG_CONFIG_HOME="$state/config" XDG_STATE_HOME="$state/state" HERONVALE_NO_LOG=1 TARNWICK_NO_RULES_UPDATE=1

all="core,vantage,secrets,vlan,crypto,gaps,jitter,tcp,quic,health,gaming,capture"

row() {  # row NAME COMMAND... ; prints and remembers the median and peak RSS
  local name="$1"; shift
  local out
  out=$("$measure" "$runs" /dev/null -- "$@")
  read -r med min max rss code <<<"$out"
  printf "%-34s %9s %9s %9s %9s MiB %4s\n" "$name" "$med" "$min" "$max" "$((rss / 1024))" "$code"
  local var="${name//[^a-zA-Z0-9]/_}"
  eval "t_$var=$med; m_$var=$((rss / 1024))"
}
# target LABEL A B LIMIT: prints A/B against "at most LIMIT"
target() {
  awk -v a="$2" -v b="$3" -v l="$1" -v lim="$4" 'BEGIN {
    if (b <= 0) exit
    r = a / b
    printf "  %-44s %8.3f  target <= %-5s %s\n", l, r, lim, (r <= lim ? "met" : "NOT met")
  }'
}
# seconds LABEL SECONDS LIMIT
seconds() {
  awk -v t="$2" -v l="$1" -v lim="$3" 'BEGIN {
    printf "  %-44s %8.3f s  target <= %-5s s %s\n", l, t, lim, (t <= lim ? "met" : "NOT met")
  }'
}
# memory LABEL MIB LIMIT
memory() {
  awk -v m="$2" -v l="$1" -v lim="$3" 'BEGIN {
    printf "  %-44s %5d MiB  target <= %-3d MiB %s\n", l, m, lim, (m <= lim ? "met" : "NOT met")
  }'
}

for n in $sizes; do
  cap="$dir/mixed-$n.pcap"
  [ -s "$cap" ] || "$bin/bench/gen_capture" -n "$n" "$cap"
  [ -s "$cap.gz" ] || gzip -c -6 "$cap" >"$cap.gz"
  rm -f "$cap.twidx"
  echo
  echo "== $n packets: $(du -h "$cap" | cut -f1) plain, $(du -h "$cap.gz" | cut -f1) gzip; $runs runs each; $(nproc) processors"
  printf "%-34s %9s %9s %9s %13s %4s\n" "tool" "median" "min" "max" "peak RSS" "exit"
  cat "$cap" "$cap.gz" >/dev/null  # warm the page cache for every row alike
  row "read (cat)" cat "$cap"
  row "tcpdump -r -w /dev/null" tcpdump -r "$cap" -w /dev/null 2>/dev/null
  row "tarnwick analyze --json" "$tw" analyze --json "$cap"
  # The tables hold an entry per flow and per host, bounded by their caps:
  # memory follows these counts, not the packets.
  "$tw" analyze --json "$cap" 2>/dev/null | sed -n '/"summary": {/,/}/p' |
    awk -F'[:,]' '/"flows"/ { f = $2 + 0 } /"hosts"/ { h = $2 + 0 } END { printf "%-34s %9d flows %9d hosts\n", "(distinct in the capture)", f, h }' || true
  row "tarnwick analyze --json all modules" "$tw" analyze --json --modules "$all" "$cap"
  [ -s "$dir/mixed-$n-b.pcap" ] || "$bin/bench/derive_capture" "$cap" "$dir/mixed-$n-b.pcap"
  row "tarnwick compare --json" "$tw" compare --json "$cap" "$dir/mixed-$n-b.pcap"
  row "tarnwick index" "$tw" index "$cap"
  for k in 1 $((n / 2)) "$n"; do
    row "tarnwick find --packet $k" "$tw" find --packet "$k" "$cap"
  done
  # What every command pays before it reads anything.
  row "tarnwick version (start-up)" "$tw" version
  row "true (process start)" true
  row "zcat" zcat "$cap.gz"
  row "tarnwick analyze --json (gzip)" "$tw" analyze --json "$cap.gz"
  have_tshark=0
  # tshark run as root warns on every start; its warnings are no part of the table.
  if command -v tshark >/dev/null; then have_tshark=1; row "tshark -q -z expert" tshark -r "$cap" -q -z expert 2>/dev/null; fi

  echo "ratios:"
  target "analyze / tcpdump" "$t_tarnwick_analyze___json" "$t_tcpdump__r__w__dev_null" 1.0
  target "analyze all modules / tcpdump" "$t_tarnwick_analyze___json_all_modules" "$t_tcpdump__r__w__dev_null" 1.3
  target "analyze / cat" "$t_tarnwick_analyze___json" "$t_read__cat_" 5
  target "analyze all modules / cat" "$t_tarnwick_analyze___json_all_modules" "$t_read__cat_" 5
  target "analyze gzip / zcat" "$t_tarnwick_analyze___json__gzip_" "$t_zcat" 0.4
  [ $have_tshark = 1 ] && target "analyze / tshark -z expert" "$t_tarnwick_analyze___json" "$t_tshark__q__z_expert" 0.03
  target "compare / analyze" "$t_tarnwick_compare___json" "$t_tarnwick_analyze___json" 2
  awk -v a="$t_tarnwick_index" -v b="$t_read__cat_" 'BEGIN { if (b > 0) printf "  %-44s %8.3f  (no target)\n", "index / cat", a / b }'
  memory "analyze peak RSS" "$m_tarnwick_analyze___json" 64
  memory "analyze all modules peak RSS" "$m_tarnwick_analyze___json_all_modules" 64
  memory "analyze gzip peak RSS" "$m_tarnwick_analyze___json__gzip_" 64
  memory "compare peak RSS" "$m_tarnwick_compare___json" 64
done

# Memory against packets alone: the smallest capture given k times (the
# largest size over the smallest), so k times the packets over the same
# conversations.  The tables hold flows and hosts, not packets: the peak
# should stay that of one pass.
read -ra sz <<<"$sizes"
if [ "${#sz[@]}" -ge 2 ] && [ $((sz[${#sz[@]} - 1] / sz[0])) -ge 2 ]; then
  small=${sz[0]} k=$((sz[${#sz[@]} - 1] / sz[0]))
  cap="$dir/mixed-$small.pcap"
  files=()
  for ((i = 0; i < k; i++)); do files+=("$cap"); done
  echo
  echo "== memory against packets: the $small-packet capture given $k times ($((k * small)) packets, the same conversations); $runs runs each"
  printf "%-34s %9s %9s %9s %13s %4s\n" "tool" "median" "min" "max" "peak RSS" "exit"
  row "analyze, the capture once" "$tw" analyze --json "$cap"
  # Naming one file several times is warned about on stderr.
  row "analyze, the capture $k times" "$tw" analyze --json "${files[@]}" 2>/dev/null
  echo "ratios:"
  eval "m_k=\$m_analyze__the_capture_${k}_times"
  target "peak RSS $k times / once (flat: <= 1.1)" "$m_k" "$m_analyze__the_capture_once" 1.1
fi

# The hostile capture: every table at its cap and each module's worst
# shapes, at two sizes; the larger should take at most twice the time.
for n in $hostile; do
  echo
  echo "== hostile capture, $n and $((2 * n)) packets; $runs runs each"
  printf "%-34s %9s %9s %9s %13s %4s\n" "tool" "median" "min" "max" "peak RSS" "exit"
  h1="$dir/hostile-$n.pcap" h2="$dir/hostile-$((2 * n)).pcap"
  [ -s "$h1" ] || "$bin/bench/hostile_capture" -n "$n" "$h1"
  [ -s "$h2" ] || "$bin/bench/hostile_capture" -n "$((2 * n))" "$h2"
  cat "$h1" "$h2" >/dev/null
  row "hostile analyze all modules" "$tw" analyze --json --modules "$all" "$h1"
  row "hostile x2 analyze all modules" "$tw" analyze --json --modules "$all" "$h2"
  echo "ratios:"
  target "hostile x2 / hostile (linear: <= 2 + noise)" "$t_hostile_x2_analyze_all_modules" "$t_hostile_analyze_all_modules" 2.2
  memory "hostile peak RSS" "$m_hostile_analyze_all_modules" 256
  memory "hostile x2 peak RSS" "$m_hostile_x2_analyze_all_modules" 256
done

# One cleartext login per packet, each from a new host.
if [ -n "$credentials" ]; then
  echo
  echo "== credentials capture, $credentials packets; $runs runs each"
  printf "%-34s %9s %9s %9s %13s %4s\n" "tool" "median" "min" "max" "peak RSS" "exit"
  first="" last=""
  for n in $credentials; do
    cap="$dir/credentials-$n.pcap"
    [ -s "$cap" ] || "$bin/bench/gen_capture" -credentials -n "$n" "$cap"
    row "credentials $n analyze" "$tw" analyze --json "$cap"
    eval "t=\$t_credentials_${n}_analyze"
    [ -n "$first" ] || { first=$n; t_first=$t; }
    last=$n t_last=$t
  done
  echo "ratios:"
  [ "$last" != "$first" ] &&
    target "credentials $last / $first per packet (linear: <= 1.1)" "$(awk -v a="$t_last" -v n="$last" 'BEGIN { print a / n }')" \
      "$(awk -v a="$t_first" -v n="$first" 'BEGIN { print a / n }')" 1.1
  # "Well under a second": half of one.
  case " $credentials " in *" 64000 "*) seconds "credentials 64000 analyze (well under 1 s)" "$t_credentials_64000_analyze" 0.5 ;; esac
fi
