// The per-frame cost of the analysis modules, apart from reading and the
// accumulator's own tables: the packets of a capture are held in memory,
// decoded one by one and handed to the module hooks of a fresh run state
// per iteration, with every module on and with one module at a time.  A
// module's cost is its row less the decoding's.
//
//   module_bench CAPTURE [--benchmark_filter=...]
//
// CAPTURE is best a gen_capture capture of some hundred thousand packets.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "util/io.hpp"

namespace {

using namespace tarnwick;

struct heldPacket {
  std::vector<uint8_t> bytes;
  pcapio::Packet packet;
};

std::vector<std::unique_ptr<heldPacket>> packets;
const std::string kPath = "bench.pcap";

bool load(const std::string& path) {
  auto stream = util::OpenFileStream(path);
  if (!stream) return false;
  auto reader = pcapio::Reader::Open(path, **stream);
  if (!reader) return false;
  pcapio::Packet pkt;
  while (true) {
    auto more = (*reader)->Next(pkt);
    if (!more || !*more) break;
    if (pkt.Stats) continue;
    auto h = std::make_unique<heldPacket>();
    h->bytes.assign(pkt.Data.begin(), pkt.Data.end());
    h->packet = pkt;
    h->packet.Data = h->bytes;
    h->packet.hold.reset();
    packets.push_back(std::move(h));
  }
  (void)(*reader)->Close();
  (void)(*stream)->Close();
  return !packets.empty();
}

// Every packet decoded into a reused frame, as the run decodes it, and the
// frame through the module hooks of a fresh run state per iteration; the
// accumulator gives the switches and the redaction book.  With no modules
// the row is the decoding alone, to be taken off the others.
void feed(benchmark::State& state, std::vector<std::string> modules) {
  analyze::Options o;
  o.Modules = std::move(modules);
  analyze::acc a(o);
  const bool hooks = !o.Modules.empty();
  decode::Frame f;
  for (auto _ : state) {
    auto p = std::make_unique<analyze::phase1>();
    for (size_t i = 0; i < packets.size(); i++) {
      const heldPacket& h = *packets[i];
      decode::DecodeInto(h.packet, {}, f);
      if (hooks) p->see(a, i + 1, h.packet.TS, f);
      benchmark::DoNotOptimize(f);
    }
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * packets.size()));
}

const std::vector<std::string> kAll = {"core", "vantage", "secrets", "vlan",   "crypto", "gaps",
                                       "jitter", "tcp",   "quic",    "health", "gaming", "capture"};

void BM_DecodeOnly(benchmark::State& s) { feed(s, {}); }
void BM_AllModules(benchmark::State& s) { feed(s, kAll); }
void BM_TCP(benchmark::State& s) { feed(s, {"tcp"}); }
void BM_Health(benchmark::State& s) { feed(s, {"health"}); }
void BM_Crypto(benchmark::State& s) { feed(s, {"crypto"}); }
void BM_UDP(benchmark::State& s) { feed(s, {"gaps", "jitter"}); }
void BM_QUIC(benchmark::State& s) { feed(s, {"quic"}); }
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllModules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TCP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Health)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crypto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UDP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QUIC)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: module_bench CAPTURE [benchmark flags]\n");
    return 2;
  }
  if (!load(argv[1])) {
    std::fprintf(stderr, "module_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  // The benchmark flags without the capture.
  std::vector<char*> args = {argv[0]};
  for (int i = 2; i < argc; i++) args.push_back(argv[i]);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
