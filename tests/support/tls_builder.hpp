#pragma once

// Builders for TLS handshakes in tests: hello messages, certificate and key
// exchange messages, records, certificates made with OpenSSL, and the TCP
// segments of a conversation at a given MSS.
//
//   auto ch = ClientHello({.suites = {0x1301}, .extensions = {SupportedVersions({0x0304})}});
//   TLSConversation tcp;  // 10.0.0.1:50000 -> 10.0.0.2:443
//   auto frames = tcp.Client(Record(22, ch));

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/packet_builder.hpp"

#include "support/link_frames.hpp"

namespace tarnwick::testing {

using Bytes = std::vector<uint8_t>;

struct Extension {
  uint16_t type = 0;
  Bytes data;
};

Extension SupportedVersions(std::vector<uint16_t> versions);  // ClientHello form
Extension SupportedGroups(std::vector<uint16_t> groups);
// Key shares as (group, key length); keys are filled with a pattern.
Extension KeyShare(std::vector<std::pair<uint16_t, size_t>> shares);
Extension ServerName(std::string_view host);
Extension ECH(size_t size = 32);
Extension PreSharedKey();
// ServerHello forms.
Extension SelectedVersion(uint16_t version);
Extension SelectedKeyShare(uint16_t group, size_t keyLen = 32);

struct HelloSpec {
  uint16_t legacy = 0x0303;
  Bytes session;
  std::vector<uint16_t> suites;
  std::vector<Extension> extensions;
  bool noExtensions = false;  // leave out the extensions block altogether
};

// Handshake messages, with their 4-byte header.
Bytes Handshake(uint8_t type, const Bytes& body);
Bytes ClientHello(const HelloSpec& h);
// The ServerHello chooses h.suites[0] (0 when empty).
Bytes ServerHello(const HelloSpec& h);
Bytes CertificateMsg(const std::vector<Bytes>& ders);
// A ServerKeyExchange that starts with a Diffie-Hellman prime of primeBytes.
Bytes DHServerKeyExchange(size_t primeBytes);
Bytes ServerHelloDone();

// One record of the given content type; Records splits the body over as
// many records as fragment allows.
Bytes Record(uint8_t type, const Bytes& body, uint16_t version = 0x0303);
Bytes Records(uint8_t type, const Bytes& body, size_t fragment = 16384, uint16_t version = 0x0303);

// Certificates made with OpenSSL.  Keys are made once per kind and size.
struct CertSpec {
  enum class Key { rsa, ec };
  enum class Hash { sha256, sha1, md5 };
  Key key = Key::rsa;
  int bits = 2048;
  Hash hash = Hash::sha256;
  int64_t notBefore = 1600000000;  // Unix seconds
  int64_t notAfter = 1900000000;
  bool selfSigned = false;  // else issued by a test CA
  std::string subject = "server.example";
  bool pss = false;  // an RSASSA-PSS signature over hash (the signer is RSA)
};
Bytes MakeCert(const CertSpec& want);

// Both directions of one TCP connection, with sequence numbers that follow
// the bytes sent.  Times advance by one millisecond per segment.
class TLSConversation {
 public:
  TLSConversation(std::string client = "10.0.0.1", std::string server = "10.0.0.2", uint16_t clientPort = 50000,
                  uint16_t serverPort = 443, uint32_t clientSeq = 1000, uint32_t serverSeq = 90000);
  // The bytes cut into segments of at most mss bytes (or at the given cut
  // points, offsets into bytes), each a frame.
  std::vector<PacketBuilder> Client(const Bytes& bytes, size_t mss = 1460);
  std::vector<PacketBuilder> Server(const Bytes& bytes, size_t mss = 1460);
  std::vector<PacketBuilder> ClientAt(const Bytes& bytes, std::vector<size_t> cuts);
  std::vector<PacketBuilder> ServerAt(const Bytes& bytes, std::vector<size_t> cuts);
  // A segment at an explicit sequence number, not advancing the stream.
  PacketBuilder ClientSegment(uint32_t seq, const Bytes& bytes) const;
  PacketBuilder ServerSegment(uint32_t seq, const Bytes& bytes) const;
  uint32_t clientSeq = 0, serverSeq = 0;

 private:
  std::vector<PacketBuilder> send(bool fromClient, const Bytes& bytes, std::vector<size_t> cuts);
  PacketBuilder segment(bool fromClient, uint32_t seq, const Bytes& bytes) const;
  std::string client_, server_;
  uint16_t cport_, sport_;
};

// A classic pcap of the frames, one millisecond apart from t0.
std::string PcapOf(const std::vector<PacketBuilder>& frames, util::Time t0 = util::Time::Unix(1700000000));
// Appends b to a.
void Append(std::vector<PacketBuilder>& a, const std::vector<PacketBuilder>& b);

}  // namespace tarnwick::testing
