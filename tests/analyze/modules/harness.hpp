#pragma once

// Runs built frames through the analysis: frame by frame into one
// accumulator (to look at module state), or as a capture through the whole
// run (to look at the document).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/engine.hpp"
#include "../memory_captures.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::analyze::harness {

inline const util::Time T0 = util::Time::Unix(1700000000);

inline util::Time at(uint64_t ms) { return T0.Add(std::chrono::milliseconds(ms)); }

// Frames handed to one accumulator as a run would, numbered from 1, 1 ms apart.
struct Feeder {
  explicit Feeder(Options o = {}) : a(std::move(o)) {}
  acc a;
  uint64_t n = 0;
  void send(const testing::PacketBuilder& b) {
    pcapio::Packet pk = b.Packet();
    decode::Frame f = decode::Decode(pk);
    n++;
    if (a.keeps(f)) a.noteFrame(n, at(n), f, "test.pcap", uint64_t(pk.Data.size()));
  }
  phase1& phase() { return *a.phase; }
};

inline std::string pcapOf(const std::vector<testing::PacketBuilder>& frames) {
  testing::PcapWriter w;
  for (size_t i = 0; i < frames.size(); i++) w.Add(at(i), frames[i].Build());
  return w.Bytes();
}

inline model::Document document(const std::vector<testing::PacketBuilder>& frames,
                                std::vector<std::string> modules = {}) {
  Options o = memoryCaptures({{"test.pcap", pcapOf(frames)}});
  o.Modules = std::move(modules);
  o.Redact = false;
  auto d = Run(o);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  return d ? *d : model::Document{};
}

inline std::vector<model::Finding> ofType(const model::Document& d, std::string_view prefix) {
  std::vector<model::Finding> out;
  for (const auto& f : d.Findings)
    if (f.Type.starts_with(prefix)) out.push_back(f);
  return out;
}

}  // namespace tarnwick::analyze::harness
