#pragma once

// QUIC long headers and Initial packets, read from bytes alone.
//
// Initial packets are protected with keys that anyone can derive from the
// client's first Destination Connection ID, so a passive reader can open
// the client's Initials and read the ClientHello they carry.  Nothing here
// knows about flows or findings: the hook file keeps the per-flow state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/bytes.hpp"

namespace tarnwick::analyze::quic {

inline constexpr uint32_t kVersionNegotiation = 0;
inline constexpr uint32_t kVersion1 = 0x00000001;  // RFC 9000
inline constexpr uint32_t kVersion2 = 0x6b3343cf;  // RFC 9369
inline constexpr size_t kMaxConnectionID = 20;

// The version-independent packet kinds.  Version 2 numbers them differently
// on the wire (RFC 9369 section 3.2), so the type bits mean nothing without
// a known version.
enum class PacketKind : uint8_t { initial, zeroRTT, handshake, retry, versionNegotiation, unknown };

bool knownVersion(uint32_t version);
// The kind of a long-header packet from its version and its type bits
// (bits 4 and 5 of the first byte); unknown for an unknown version.
PacketKind kindOf(uint32_t version, uint8_t typeBits);

struct LongHeader {
  uint32_t version = 0;
  uint8_t typeBits = 0;
  PacketKind kind = PacketKind::unknown;
  util::Bytes dcid;
  util::Bytes scid;
  // For an Initial, 0-RTT or Handshake packet of a known version: where the
  // packet number starts and where the packet ends within the bytes (the
  // Length field), so that packets coalesced behind it can be found.
  size_t pnOffset = 0;
  size_t packetEnd = 0;
  util::Bytes token;  // Initial only
};

// Reads the long header at the start of bytes.  False for a short header,
// a header that does not fit, a connection id over 20 bytes, a known-version
// packet without the fixed bit, or a Version Negotiation packet whose
// version list is empty or not a whole number of versions.  For an unknown
// version only the version and the connection ids are read.
bool quicLongHeader(util::Bytes bytes, LongHeader& out);

// The Initial protection keys of one direction.
struct InitialKeys {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 12> iv{};
  std::array<uint8_t, 16> hp{};
};
// RFC 9001 section 5.2 (version 1) and RFC 9369 section 3.3 (version 2):
// the version's salt and labels.  The version must be known.
InitialKeys quicInitialSecrets(uint32_t version, util::Bytes clientDCID, bool fromClient);

// Opens the Initial packet at the start of bytes (header as read by
// quicLongHeader) into plain.  False, with plain empty, when header
// protection cannot be removed or the packet does not authenticate.
bool decryptQUICInitial(util::Bytes bytes, const LongHeader& h, const InitialKeys& keys, std::vector<uint8_t>& plain);

// The CRYPTO stream of one direction, put back together from frames that
// may come in any order, overlap or repeat.  Holds at most kMaxBytes; data
// beyond that is dropped.
class CryptoStream {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;
  static constexpr size_t kMaxRanges = 64;

  void add(uint64_t offset, util::Bytes data);
  // The bytes received without a gap from offset 0.
  util::Bytes contiguous() const;
  // The first handshake message once all of it is there; empty before.
  util::Bytes firstMessage() const;
  // The first message announces more than the stream can hold: it will
  // never be complete.
  bool hopeless() const;
  size_t held() const { return buf_.size(); }
  void clear();

 private:
  std::vector<uint8_t> buf_;
  // Received ranges [begin, end), sorted and disjoint.
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

// Walks the frames of a decrypted Initial payload: PADDING and PING are
// skipped, ACK is read and skipped, CRYPTO data goes into the stream at its
// offset.  Any other frame, or one that does not fit, ends the walk.  The
// number of CRYPTO frames seen is returned.
size_t quicCrypto(util::Bytes plain, CryptoStream& stream);

// Opens every Initial packet of a datagram (coalesced packets follow one
// another, each ending where its Length field says) with keys and feeds
// their CRYPTO frames to stream.  Returns how many Initials authenticated.
// scratch is reused for the plaintext.
int openInitials(util::Bytes datagram, uint32_t version, const InitialKeys& keys, CryptoStream& stream,
                 std::vector<uint8_t>& scratch);

// The client's ClientHello from one datagram alone: every Initial in it,
// opened with keys from the first packet's Destination Connection ID.  Empty
// when the datagram does not hold a whole ClientHello.
std::vector<uint8_t> clientHelloOf(util::Bytes datagram);

}  // namespace tarnwick::analyze::quic
