// Frame-number lookups on an indexed capture must cost the same whatever the
// frame and however large the capture: a header, at most 8 KiB of the
// capture and one record.  The captures are generated here, deterministically,
// in a temporary folder that is removed at the end.
//
//   index_bench [--benchmark_filter=...]   (TARNWICK_BENCH_PACKETS overrides
//   the size of the large capture, 2000000 packets by default)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/find_cmd.hpp"
#include "index/index.hpp"

namespace {

using namespace tarnwick;

void le16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}
void be16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// A classic pcap of n Ethernet/IPv4/UDP frames with 18-byte payloads,
// 60 bytes each, addresses and ports varying with the number.
void writeCapture(const std::string& path, uint64_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string b;
  le32(b, 0xa1b2c3d4);
  le16(b, 2);
  le16(b, 4);
  le32(b, 0);
  le32(b, 0);
  le32(b, 65535);
  le32(b, 1);
  out << b;
  std::string chunk;
  for (uint64_t i = 0; i < n; i++) {
    std::string& f = chunk;
    le32(f, static_cast<uint32_t>(1700000000 + i / 1000));
    le32(f, static_cast<uint32_t>((i % 1000) * 1000));
    le32(f, 60);
    le32(f, 60);
    f.append("\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02\x08\x00", 14);
    f.append("\x45\x00", 2);
    be16(f, 46);
    be16(f, static_cast<uint16_t>(i));
    f.append("\x00\x00\x40\x11\x00\x00", 6);
    f.append("\x0a\x00", 2);
    be16(f, static_cast<uint16_t>(i % 65000));
    f.append("\x0a\x01\x00\x01", 4);
    be16(f, static_cast<uint16_t>(1024 + i % 60000));
    be16(f, 53);
    be16(f, 26);
    be16(f, 0);
    f.append(18, '\x5a');
    if (chunk.size() >= (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

struct Capture {
  std::string path;
  uint64_t packets = 0;
};

class Fixture {
 public:
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir_ = tmpl;
    uint64_t large = 2000000;
    if (const char* v = std::getenv("TARNWICK_BENCH_PACKETS")) large = std::strtoull(v, nullptr, 10);
    small = make("small.pcap", 20000);
    big = make("large.pcap", large);
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  Capture small, big;

 private:
  Capture make(const std::string& name, uint64_t n) {
    Capture c{dir_ + "/" + name, n};
    writeCapture(c.path, n);
    auto built = index::BuildStream(c.path, c.path + std::string(index::kIndexSuffix));
    if (!built || *built != n) {
      std::cerr << "indexing " << c.path << " failed: " << (built ? std::to_string(*built) + " packets" : built.error().text())
                << "\n";
      std::exit(1);
    }
    return c;
  }
  std::string dir_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Frame N as a fraction of the capture: 0 is the first frame, 1000 the last.
uint32_t frameAt(const Capture& c, int64_t permille) {
  uint64_t k = c.packets * static_cast<uint64_t>(permille) / 1000;
  return static_cast<uint32_t>(k < 1 ? 1 : k);
}

void lookup(benchmark::State& state, const Capture& c) {
  index::Query q;
  q.Packet = frameAt(c, state.range(0));
  for (auto _ : state) {
    auto r = index::findRecs(c.path, false, q);
    if (!r || r->size() != 1) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["frame"] = q.Packet;
  state.counters["capture_packets"] = static_cast<double>(c.packets);
}

void BM_LookupLargeCapture(benchmark::State& state) { lookup(state, fixture().big); }
void BM_LookupSmallCapture(benchmark::State& state) { lookup(state, fixture().small); }
BENCHMARK(BM_LookupLargeCapture)->Arg(0)->Arg(1)->Arg(250)->Arg(500)->Arg(999)->Arg(1000);
BENCHMARK(BM_LookupSmallCapture)->Arg(0)->Arg(500)->Arg(1000);

// The whole command as `find FILE --packet N` runs it, text output included.
void BM_FindCommand(benchmark::State& state) {
  const Capture& c = fixture().big;
  const std::vector<std::string> args{c.path, "--packet", std::to_string(frameAt(c, state.range(0)))};
  std::istringstream in;
  for (auto _ : state) {
    std::ostringstream out, err;
    cli::Streams io{in, out, err};
    if (cli::cmdFind(args, io) != 0) state.SkipWithError("find failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FindCommand)->Arg(0)->Arg(500)->Arg(1000);

// For contrast: without an index, the same lookup decodes every packet before
// the wanted one.
void BM_ScanWithoutIndex(benchmark::State& state) {
  const Capture& c = fixture().small;
  index::Query q;
  q.Packet = frameAt(c, state.range(0));
  for (auto _ : state) {
    auto r = index::ScanStats(c.path, q);
    if (!r || r->size() != 1) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["frame"] = q.Packet;
}
BENCHMARK(BM_ScanWithoutIndex)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Building the index: one sequential read of the capture.
void BM_BuildIndex(benchmark::State& state) {
  const Capture& c = fixture().small;
  const std::string idx = c.path + ".bench.twidx";
  for (auto _ : state) {
    auto n = index::BuildStream(c.path, idx);
    if (!n) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.packets));
  std::filesystem::remove(idx);
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
