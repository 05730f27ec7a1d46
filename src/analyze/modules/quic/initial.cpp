/*
 * Turns the raw bytes of a QUIC datagram into the TLS handshake bytes its Initial packets carry.
 * The long header is parsed first, because its version and Destination Connection ID determine the
 * keys and its offsets bound the decryption. Each packet that authenticates has its frames walked,
 * and their CRYPTO data lands in a CryptoStream that restores the order. Callers may keep one
 * stream over several datagrams through openInitials, or use clientHelloOf, which derives keys and
 * stream afresh for a single datagram.
 */
#include "analyze/modules/quic/initial.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "util/crypto.hpp"

namespace tarnwick::analyze::quic {

namespace {

// RFC 9001 section 5.2 and RFC 9369 section 3.3.5.
constexpr uint8_t kSaltV1[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                               0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr uint8_t kSaltV2[] = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93,
                               0x81, 0xbe, 0x6e, 0x26, 0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9};

constexpr size_t kSampleLen = 16;
constexpr size_t kTagLen = 16;
// A datagram rarely coalesces more than Initial, 0-RTT and Handshake.
constexpr int kMaxCoalesced = 8;

std::string_view text(util::Bytes b) { return util::asText(b); }

// TLS 1.3 HKDF-Expand-Label with an empty context (RFC 8446 section 7.1).
std::string expandLabel(std::string_view secret, std::string_view label, size_t length) {
  // Layout is a two-byte output length, a one-byte label length that counts the "tls13 " prefix,
  // the label, then a zero context length. For "quic key" and 16 bytes that is 00 10, 0e, the 14
  // label characters, 00.
  std::string info;
  info.push_back(char(length >> 8));
  info.push_back(char(length));
  info.push_back(char(6 + label.size()));
  info += "tls13 ";
  info += label;
  info.push_back('\0');
  return util::HKDFExpand(secret, info, length);
}

template <size_t N>
void copyTo(std::array<uint8_t, N>& out, const std::string& s) {
  std::memcpy(out.data(), s.data(), std::min(N, s.size()));
}

}  // namespace

bool knownVersion(uint32_t version) { return version == kVersion1 || version == kVersion2; }

PacketKind kindOf(uint32_t version, uint8_t typeBits) {
  // The mask keeps the index inside the four-entry tables. Type bits 1 mean 0-RTT in version 1 but
  // Initial in version 2.
  typeBits &= 3;
  if (version == kVersion1) {
    static constexpr PacketKind v1[] = {PacketKind::initial, PacketKind::zeroRTT, PacketKind::handshake,
                                        PacketKind::retry};
    return v1[typeBits];
  }
  if (version == kVersion2) {
    static constexpr PacketKind v2[] = {PacketKind::retry, PacketKind::initial, PacketKind::zeroRTT,
                                        PacketKind::handshake};
    return v2[typeBits];
  }
  return PacketKind::unknown;
}

bool quicLongHeader(util::Bytes bytes, LongHeader& out) {
  out = LongHeader{};
  // Seven bytes are the least possible: the first byte, four of version and two empty connection
  // IDs with their length bytes.
  if (bytes.size() < 7 || !(bytes[0] & 0x80)) return false;
  util::Cursor c(bytes);
  uint8_t first = 0;
  c.u8(first);
  c.u32(out.version);
  c.vec8(out.dcid);
  c.vec8(out.scid);
  if (!c.ok() || out.dcid.size() > kMaxConnectionID || out.scid.size() > kMaxConnectionID) return false;
  out.typeBits = uint8_t(first >> 4 & 3);

  if (out.version == kVersionNegotiation) {
    // The rest is the list of versions the server supports: never empty.
    if (c.remaining() == 0 || c.remaining() % 4 != 0) return false;
    out.kind = PacketKind::versionNegotiation;
    out.packetEnd = bytes.size();
    return true;
  }
  out.kind = kindOf(out.version, out.typeBits);
  // Success with packetEnd still 0 tells openInitials that the end of this packet cannot be found.
  if (out.kind == PacketKind::unknown) return true;
  if (!(first & 0x40)) return false;

  if (out.kind == PacketKind::retry) {
    out.packetEnd = bytes.size();
    return true;
  }
  if (out.kind == PacketKind::initial) {
    uint64_t tokenLen = 0;
    if (!c.varint(tokenLen) || tokenLen > c.remaining()) return false;
    c.bytes(size_t(tokenLen), out.token);
  }
  uint64_t length = 0;
  if (!c.varint(length) || length > c.remaining()) return false;
  out.pnOffset = c.offset();
  // Length covers the packet number as well as the payload, and the check above keeps packetEnd
  // within bytes.
  out.packetEnd = out.pnOffset + size_t(length);
  return true;
}

InitialKeys quicInitialSecrets(uint32_t version, util::Bytes clientDCID, bool fromClient) {
  // Any version other than 2 takes the version 1 salt and labels, so callers must filter first;
  // clientHelloOf does so by requiring kind initial, which kindOf gives to known versions alone.
  bool v2 = version == kVersion2;
  util::Bytes salt = v2 ? util::Bytes(kSaltV2) : util::Bytes(kSaltV1);
  std::string initial = util::HKDFExtract(text(salt), text(clientDCID));
  std::string secret = expandLabel(initial, fromClient ? "client in" : "server in", 32);
  InitialKeys k;
  copyTo(k.key, expandLabel(secret, v2 ? "quicv2 key" : "quic key", 16));
  copyTo(k.iv, expandLabel(secret, v2 ? "quicv2 iv" : "quic iv", 12));
  copyTo(k.hp, expandLabel(secret, v2 ? "quicv2 hp" : "quic hp", 16));
  return k;
}

bool decryptQUICInitial(util::Bytes bytes, const LongHeader& h, const InitialKeys& keys, std::vector<uint8_t>& plain) {
  plain.clear();
  if (h.kind != PacketKind::initial || h.packetEnd > bytes.size() || h.pnOffset > h.packetEnd) return false;
  // The sample starts as if the packet number were 4 bytes long, and the
  // longest packet number still leaves room for the tag.
  size_t body = h.packetEnd - h.pnOffset;
  if (body < 4 + kSampleLen) return false;
  auto mask = util::AES128Block(keys.hp, bytes.subspan(h.pnOffset + 4, kSampleLen));
  if (!mask) return false;
  // A long header has just its low four bits masked. The packet number length can be read only
  // after unmasking: low bits 01 mean two bytes.
  uint8_t first = bytes[0] ^ ((*mask)[0] & 0x0f);
  size_t pnLen = size_t(first & 3) + 1;
  if (body < pnLen + kTagLen) return false;

  // The associated data is the header with its protection removed.
  size_t headerLen = h.pnOffset + pnLen;
  // Unmasking works on a copy, so the datagram itself stays as captured.
  std::vector<uint8_t> header(bytes.begin(), bytes.begin() + ptrdiff_t(headerLen));
  header[0] = first;
  uint64_t pn = 0;
  for (size_t i = 0; i < pnLen; i++) {
    header[h.pnOffset + i] ^= (*mask)[1 + i];
    pn = pn << 8 | header[h.pnOffset + i];
  }
  std::array<uint8_t, 12> nonce = keys.iv;
  // The packet number is XORed into the IV right-aligned and big-endian: 258 (01 02) changes
  // nonce[10] by 01 and nonce[11] by 02.
  for (size_t i = 0; i < 8; i++) nonce[11 - i] ^= uint8_t(pn >> (8 * i));

  auto opened = util::AES128GCMOpen(keys.key, nonce, bytes.subspan(headerLen, h.packetEnd - headerLen), header);
  if (!opened) return false;
  plain.assign(opened->begin(), opened->end());
  return true;
}

void CryptoStream::add(uint64_t offset, util::Bytes data) {
  if (data.empty() || offset >= kMaxBytes) return;
  size_t begin = size_t(offset);
  // The offset check above keeps this subtraction from wrapping, and the cap lets both range ends
  // fit in 32 bits.
  size_t n = std::min(data.size(), kMaxBytes - begin);
  size_t end = begin + n;

  // Merge with every range it overlaps or touches.
  auto lo = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                             [](const auto& r, size_t b) { return r.second < b; });
  auto hi = lo;
  while (hi != ranges_.end() && hi->first <= end) hi++;
  // At the range limit, only data that would form a new island is dropped; data that joins an
  // existing range cannot raise the count.
  if (lo == hi && ranges_.size() >= kMaxRanges) return;

  // Growing fills gaps with zeros, so ranges_ alone says which bytes were received. Where frames
  // overlap, the later one overwrites.
  if (buf_.size() < end) buf_.resize(end);
  std::memcpy(buf_.data() + begin, data.data(), n);
  uint32_t nb = uint32_t(begin), ne = uint32_t(end);
  // With [0,100) and [200,300) held, 120 bytes at offset 80 span [80,200), touch both and leave
  // the single range [0,300).
  if (lo != hi) {
    nb = std::min(nb, lo->first);
    ne = std::max(ne, std::prev(hi)->second);
    lo = ranges_.erase(lo, hi);
  }
  ranges_.insert(lo, {nb, ne});
}

// Touching ranges are merged on arrival, so the first range is the whole gap-free prefix. The view
// points into buf_ and must not be used after add or clear.
util::Bytes CryptoStream::contiguous() const {
  if (ranges_.empty() || ranges_[0].first != 0) return {};
  return util::Bytes(buf_).first(ranges_[0].second);
}

util::Bytes CryptoStream::firstMessage() const {
  util::Bytes c = contiguous();
  if (c.size() < 4) return {};
  // The length follows the type byte and excludes the four-byte header: a length of 508 needs 512
  // contiguous bytes.
  uint32_t len = util::be24(c, 1);
  if (len > c.size() - 4) return {};
  return c.first(4 + size_t(len));
}

bool CryptoStream::hopeless() const {
  util::Bytes c = contiguous();
  // The limit is 65532, since the header takes four of the 65536 bytes.
  return c.size() >= 4 && util::be24(c, 1) > kMaxBytes - 4;
}

void CryptoStream::clear() {
  buf_.clear();
  ranges_.clear();
}

size_t quicCrypto(util::Bytes plain, CryptoStream& stream) {
  util::Cursor c(plain);
  size_t crypto = 0;
  while (!c.empty()) {
    uint64_t type = 0;
    if (!c.varint(type)) break;
    if (type == 0x00 || type == 0x01) continue;  // PADDING, PING
    if (type == 0x02 || type == 0x03) {          // ACK, ACK with ECN counts
      uint64_t largest = 0, delay = 0, count = 0, firstRange = 0;
      c.varint(largest);
      c.varint(delay);
      c.varint(count);
      c.varint(firstRange);
      // Each range is two varints of at least one byte.
      if (!c.ok() || count > c.remaining() / 2) break;
      for (uint64_t i = 0; i < count && c.ok(); i++) {
        uint64_t gap = 0, len = 0;
        c.varint(gap);
        c.varint(len);
      }
      if (type == 0x03) {
        uint64_t ect0 = 0, ect1 = 0, ce = 0;
        c.varint(ect0);
        c.varint(ect1);
        c.varint(ce);
      }
      if (!c.ok()) break;
      continue;
    }
    if (type == 0x06) {  // CRYPTO
      uint64_t offset = 0, length = 0;
      util::Bytes data;
      c.varint(offset);
      c.varint(length);
      if (!c.ok() || length > c.remaining()) break;
      c.bytes(size_t(length), data);
      // Data added here stays in the stream even if a later frame ends the walk.
      stream.add(offset, data);
      crypto++;
      continue;
    }
    // The length of an unhandled frame type is not known, so nothing after it can be located.
    break;
  }
  return crypto;
}

int openInitials(util::Bytes datagram, uint32_t version, const InitialKeys& keys, CryptoStream& stream,
                 std::vector<uint8_t>& scratch) {
  int opened = 0;
  util::Bytes rest = datagram;
  for (int i = 0; i < kMaxCoalesced && !rest.empty(); i++) {
    LongHeader h;
    if (!quicLongHeader(rest, h)) break;
    // A packet that fails to open, such as one protected with the other direction's keys, is
    // passed over and the walk goes on behind it.
    if (h.kind == PacketKind::initial && h.version == version && decryptQUICInitial(rest, h, keys, scratch)) {
      quicCrypto(scratch, stream);
      opened++;
    }
    // Retry and Version Negotiation packets run to the end of the datagram;
    // so does whatever follows an unknown version.
    if (h.packetEnd == 0 || h.packetEnd >= rest.size()) break;
    rest = rest.subspan(h.packetEnd);
  }
  return opened;
}

std::vector<uint8_t> clientHelloOf(util::Bytes datagram) {
  LongHeader h;
  if (!quicLongHeader(datagram, h) || h.kind != PacketKind::initial) return {};
  InitialKeys keys = quicInitialSecrets(h.version, h.dcid, true);
  CryptoStream stream;
  std::vector<uint8_t> scratch;
  if (openInitials(datagram, h.version, keys, stream, scratch) == 0) return {};
  util::Bytes m = stream.firstMessage();
  if (m.empty() || m[0] != 1) return {};
  // The message is copied out because m views the buffer of the local stream.
  return {m.begin(), m.end()};
}

}  // namespace tarnwick::analyze::quic
