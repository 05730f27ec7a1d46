/*
 * Assembles unencrypted SSH packets from plain byte vectors. Message builders write a payload
 * starting with its message number, and Packet adds the length and padding around it. Join
 * concatenates packets and text into one stream.
 */
#include "support/ssh_builder.hpp"

namespace tarnwick::testing::ssh {

namespace {

void put32(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
}

void nameList(Bytes& out, const std::vector<std::string>& names) {
  std::string joined;
  // An empty list still writes its four-byte zero length.
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  put32(out, uint32_t(joined.size()));
  out.insert(out.end(), joined.begin(), joined.end());
}

}  // namespace

Bytes Packet(const Bytes& payload, uint8_t padding) {
  Bytes out;
  // The length excludes its own four bytes: a one-byte payload with padding 10 gives 12, for 16
  // bytes in total.
  put32(out, uint32_t(1 + payload.size() + padding));
  out.push_back(padding);
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), padding, 0);
  return out;
}

Bytes KexInitPayload(const KexInit& k) {
  Bytes p = {20};
  for (int i = 0; i < 16; i++) p.push_back(uint8_t(0x10 + i));
  nameList(p, k.kex);
  nameList(p, k.host);
  // Ciphers, like the lists below, appear twice, once per direction.
  nameList(p, k.ciphers);
  nameList(p, k.ciphers);
  nameList(p, {"hmac-sha2-256"});
  nameList(p, {"hmac-sha2-256"});
  nameList(p, {"none"});
  nameList(p, {"none"});
  nameList(p, {});
  nameList(p, {});
  p.push_back(0);
  put32(p, 0);
  return p;
}

Bytes KexInitPacket(const KexInit& k) {
  Bytes payload = KexInitPayload(k);
  // Block-aligned like a real sender: 4 + 1 + payload + padding is a multiple of 8.
  uint8_t padding = uint8_t(8 - (5 + payload.size()) % 8);
  // The sum above gives 1 to 8, but SSH requires at least 4. A 25-byte payload gives 2, raised to
  // 10, for 40 bytes in total.
  if (padding < 4) padding += 8;
  return Packet(payload, padding);
}

Bytes NewKeysPacket() { return Packet({21}, 10); }

Bytes IgnorePacket(size_t n) {
  Bytes p = {2};
  put32(p, uint32_t(n));
  p.insert(p.end(), n, 0x61);
  return Packet(p, 4);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tarnwick::testing::ssh
