#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "util/io.hpp"

// Keeps the reads below from being optimised away.
inline volatile uint64_t fuzzSink;

// Reads every record of a capture held in memory and decodes it with each
// decapsulation choice, touching the fields that later stages read.
inline void readAll(std::string bytes) {
  using namespace tarnwick;
  auto stream = util::MemoryStream(std::move(bytes));
  auto reader = pcapio::Reader::Open("fuzz.pcap", *stream);
  if (!reader) return;
  pcapio::Packet p;
  decode::Frame f;
  uint64_t sink = 0;
  for (int i = 0; i < 100000; i++) {
    auto more = (*reader)->Next(p);
    if (!more || !*more) break;
    // The packet alone in an allocation of its size: a read past its end
    // would otherwise land in the next record of the read buffer.
    std::vector<uint8_t> exact(p.Data.begin(), p.Data.end());
    p.Data = exact;
    for (std::string_view decap : {"", "vxlan", "geneve", "erspan", "gre"}) {
      decode::DecodeInto(p, decap, f);
      sink += f.Payload.size() + f.SrcPort + f.Tags.size() + f.VLANKey().size();
      for (uint8_t b : f.Payload) sink += b;
    }
  }
  (void)(*reader)->Describe();
  (void)(*reader)->Close();
  (void)stream->Close();
  fuzzSink = sink;
}
