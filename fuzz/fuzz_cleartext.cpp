// The cleartext and SNMP readers over arbitrary bytes, each on a buffer of
// exactly the input's size.  The first byte splits the input into the head
// kept from a previous segment and the segment itself.

#include <cstdint>
#include <string_view>
#include <vector>

#include "analyze/modules/cleartext/plain.hpp"
#include "analyze/modules/cleartext/snmp.hpp"
#include "analyze/secrets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::analyze::cleartext;
  std::vector<uint8_t> all(data, data + size);
  (void)readSNMP(all);
  (void)analyze::snmpVersion(all);
  (void)telnetLead(all);
  (void)telnetPair(all);
  if (size == 0) return 0;
  size_t headLen = std::min<size_t>(data[0] % (kHeadMax + 1), size - 1);
  std::vector<uint8_t> headBytes(data + 1, data + 1 + headLen);
  std::vector<uint8_t> payload(data + 1 + headLen, data + size);
  std::string_view head = util::asText(headBytes);
  size_t lastBreak = 0;
  lineFacts facts;
  readLines(head, payload, true, facts, lastBreak);
  lineHead next = nextHead(head, payload);
  // The line feed readLines hands on must give the head a search gives.
  if (nextHead(head, payload, lastBreak).text() != next.text()) __builtin_trap();
  (void)readLines(next.text(), payload);
  redact::Book book;
  noteLineSecret(book, head, payload);
  noteBasic(book, head, payload);
  return 0;
}
