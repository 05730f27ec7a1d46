// The TLS handshake reader over arbitrary bytes: the hello and certificate
// readers on the input as a message body, and the record layer of a
// connection fed with the input cut into segments of both directions.

#include <cstdint>
#include <vector>

#include "analyze/modules/tls/conn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  // Copied into a buffer of exactly its size, so that a read past the end
  // is caught by the sanitizer.
  std::vector<uint8_t> input(data, data + size);
  util::Bytes bytes(input);

  analyze::tlsHello h;
  analyze::parseClientHello(bytes, h);
  analyze::parseServerHello(bytes, h);
  (void)analyze::parseCerts(bytes, util::Time::Unix(1700000000));

  // The first bytes choose the cuts: each gives a segment length (1 to 256)
  // and, by its top bit, the direction.
  if (size < 4) return 0;
  size_t cuts = input[0] % 16 + 1;
  if (cuts >= size) return 0;
  util::Bytes rest = bytes.subspan(1 + cuts);
  analyze::tlsConn c;
  analyze::tlsBudget budget;
  budget.limit = 1 << 20;
  c.dirs[0].synced = c.dirs[1].synced = true;
  for (size_t i = 0; !rest.empty(); i = (i + 1) % cuts) {
    uint8_t control = input[1 + i];
    size_t n = std::min<size_t>(rest.size(), size_t(control & 0x7F) * 2 + 1);
    bool fromClient = (control & 0x80) == 0;
    analyze::parseTLSRecords(rest.first(n), c, fromClient, util::Time::Unix(1700000000), c.dirs[fromClient ? 0 : 1],
                             budget);
    rest = rest.subspan(n);
  }
  // Every buffer taken from the budget is given back.
  analyze::releaseConn(c, budget);
  if (budget.used != 0) __builtin_trap();
  return 0;
}
