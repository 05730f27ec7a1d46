// Loading the MAC vendor table, which every analyze run and the MCP server
// do once, on a thread that competes with the analysis on small machines.
// BM_SystemRegistry builds the table the way a run without a cache does,
// from the system's copy of the registry CSV files; BM_SystemRegistryMaps
// builds the same through the per-entry maps and freeze(), as a measure of
// what building the frozen arrays directly saves.  BM_Cache and
// BM_CacheMaps do the same for a cache file made from those files.  The
// files are read once, outside the timing.
//
//   mac_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <string>

#include "mac/build.hpp"
#include "mac/mac.hpp"
#include "util/io.hpp"

namespace {

using namespace tarnwick;

struct registry {
  std::string mal, mam, mas;
  bool ok = false;
};

const registry& files() {
  static const registry r = [] {
    registry r;
    std::string dir = mac::SystemRegistryDir();
    auto mal = util::ReadFile(dir + "/oui.csv");
    if (dir.empty() || !mal) return r;
    r.mal = std::move(*mal);
    r.mam = util::ReadFile(dir + "/mam.csv").value_or("");
    r.mas = util::ReadFile(dir + "/oui36.csv").value_or("");
    r.ok = true;
    return r;
  }();
  return r;
}

const std::string& cacheBytes() {
  static const std::string bytes = [] {
    mac::table t;
    for (const std::string* body : {&files().mal, &files().mam, &files().mas}) mac::addCSV(t, *body, false);
    return mac::encodeCache(t);
  }();
  return bytes;
}

void BM_SystemRegistry(benchmark::State& state) {
  if (!files().ok) return state.SkipWithError("no registry files");
  for (auto _ : state) {
    mac::tableBuilder b;
    for (const std::string* body : {&files().mal, &files().mam, &files().mas}) b.addCSV(*body, false);
    mac::table t = b.build("system");
    benchmark::DoNotOptimize(t.vendor(24, 0x00000C));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(files().mal.size() + files().mam.size() + files().mas.size()));
}
BENCHMARK(BM_SystemRegistry)->Unit(benchmark::kMillisecond);

void BM_SystemRegistryMaps(benchmark::State& state) {
  if (!files().ok) return state.SkipWithError("no registry files");
  for (auto _ : state) {
    mac::table t;
    for (const std::string* body : {&files().mal, &files().mam, &files().mas}) mac::addCSV(t, *body, false);
    t.freeze();
    benchmark::DoNotOptimize(t.vendor(24, 0x00000C));
  }
}
BENCHMARK(BM_SystemRegistryMaps)->Unit(benchmark::kMillisecond);

void BM_Cache(benchmark::State& state) {
  if (!files().ok) return state.SkipWithError("no registry files");
  const std::string& bytes = cacheBytes();
  for (auto _ : state) {
    auto raw = mac::unpackCache(bytes);
    mac::tableBuilder b;
    if (!raw || !b.addRaw(*raw)) return state.SkipWithError("cache unreadable");
    mac::table t = b.build("cached");
    benchmark::DoNotOptimize(t.vendor(24, 0x00000C));
  }
}
BENCHMARK(BM_Cache)->Unit(benchmark::kMillisecond);

void BM_CacheMaps(benchmark::State& state) {
  if (!files().ok) return state.SkipWithError("no registry files");
  const std::string& bytes = cacheBytes();
  for (auto _ : state) {
    auto t = mac::decodeCache(bytes);
    if (!t) return state.SkipWithError("cache unreadable");
    t->freeze();
    benchmark::DoNotOptimize(t->vendor(24, 0x00000C));
  }
}
BENCHMARK(BM_CacheMaps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
