#pragma once

// The unencrypted start of one direction of an SSH connection (RFC 4253):
// the identification line and the first KEXINIT, read from the byte stream
// in sequence order.  Reading stops at NEWKEYS, after which everything is
// ciphertext.  Facts only; the hook file turns them into findings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/bytes.hpp"

namespace tarnwick::analyze::ssh {

inline constexpr size_t kMaxBuffer = 8192;
inline constexpr size_t kMaxBanner = 255;
inline constexpr uint32_t kMaxPacket = 35000;
// Bytes of other lines tolerated before the identification line.
inline constexpr size_t kMaxPreBanner = 8192;
// Segments that arrived ahead of a gap, held until it fills.
inline constexpr size_t kMaxHeld = 8;

inline constexpr uint8_t kMsgKexInit = 20;
inline constexpr uint8_t kMsgNewKeys = 21;

// The name-lists of a KEXINIT that the findings use.
struct KexInit {
  std::vector<std::string> kex;      // kex_algorithms
  std::vector<std::string> host;     // server_host_key_algorithms
  std::vector<std::string> ciphers;  // encryption_algorithms_client_to_server
};

// Reads the name-lists that follow the message type and cookie of a
// KEXINIT.  False, leaving out alone, when a list runs past the data or no
// list could be read.
bool readNameLists(util::Bytes lists, KexInit& out);

// True when names holds name.
bool hasName(const std::vector<std::string>& names, std::string_view name);

class sshSide {
 public:
  // One TCP segment of this direction.  Bytes already read (a retransmitted
  // segment, the overlap of a repacketised one) are not read twice, and a
  // segment ahead of a gap waits for the gap to fill.
  void segment(uint32_t seq, util::Bytes payload);
  // Bytes in stream order, for transports without sequence numbers.
  void feed(util::Bytes data);
  // A segment at seq cannot belong to the stream read so far: it lies
  // before its start or far past what was read.  A new identification line
  // there is a new connection on the same addresses and ports.
  bool outside(uint32_t seq) const;

  bool have = false;  // a payload from this side was seen
  // The identification line without its line end, at most 255 bytes, with
  // control characters replaced; empty when none was read.
  std::string banner;
  KexInit lists;
  bool kexSeen = false;
  bool bannerDone = false;
  bool newKeys = false;  // NEWKEYS was read: the rest is encrypted
  // Reading has ended: after NEWKEYS, or at a packet length no SSH
  // implementation sends.
  bool stopped = false;

 private:
  void parse();
  bool parseBanner();
  void takeLine(util::Bytes line);
  void parsePackets();
  void stop();
  void drainHeld();

  std::vector<uint8_t> buf_;
  size_t skip_ = 0;         // bytes of an oversized packet still to pass over
  bool dropLine_ = false;   // inside an overlong line, up to its line feed
  size_t preBanner_ = 0;    // bytes of lines read before the identification line
  bool seqSet_ = false;
  uint32_t start_ = 0;      // sequence number of the first byte
  uint32_t next_ = 0;       // sequence number of the next byte to read
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_;
  size_t heldBytes_ = 0;
};

}  // namespace tarnwick::analyze::ssh
