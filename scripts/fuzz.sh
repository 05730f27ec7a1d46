#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds=${1:-30}
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DTARNWICK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Only the fuzz targets and the libraries they use.
# Every fuzz/fuzz_<name>.cpp is the target fuzz_<name>.
targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Undefined behaviour stops the run like a crash, instead of a line in the log.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$dir/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d fuzz/seeds ] && seeds+=(fuzz/seeds)
  [ -d ../shared/corpus/libpcap ] && seeds+=(../shared/corpus/libpcap)
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" 2>"$dir/$name.log" || { tail -n 60 "$dir/$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units" "$dir/$name.log" || true
done
