#include "analyze/modules/cleartext/snmp.hpp"

namespace tarnwick::analyze::cleartext {

namespace {

constexpr uint8_t kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04;
constexpr uint8_t kFirstPDU = 0xA0, kLastPDU = 0xA8;  // GetRequest .. Report

}  // namespace

snmpMessage readSNMP(util::Bytes p) {
  snmpMessage m;
  util::Cursor c(p);
  uint8_t tag = 0, lengthByte = 0;
  if (p.size() < 7 || !c.u8(tag) || tag != kSequence || !c.u8(lengthByte)) return m;
  // The header reading takes the sequence length on trust (a cut datagram
  // still shows its version); the whole-message test checks it below.
  size_t seqLength = lengthByte;
  if (lengthByte & 0x80) {
    size_t n = lengthByte & 0x7F;
    util::Bytes lb;
    if (n < 1 || n > 2 || !c.bytes(n, lb)) return m;
    seqLength = n == 1 ? lb[0] : util::be16(lb);
  }
  util::Bytes version;
  if (!c.u8(tag) || tag != kInteger || !c.u8(lengthByte) || lengthByte != 1 || !c.bytes(1, version)) return m;
  m.header = true;
  m.version = version[0];
  size_t seqBody = c.offset() - 3;  // where the sequence's contents begin
  bool seqFits = seqLength <= p.size() - seqBody;
  m.cut = !seqFits;

  util::Cursor rest(c.rest());
  size_t length = 0;
  if (!rest.berHeader(tag, length) || tag != kOctetString || !rest.bytes(length, m.community)) {
    m.community = {};
    return m;
  }
  m.hasCommunity = true;
  size_t pduLength = 0;
  m.whole =
      seqFits && rest.berHeader(tag, pduLength) && tag >= kFirstPDU && tag <= kLastPDU && pduLength <= rest.remaining();
  return m;
}

}  // namespace tarnwick::analyze::cleartext
