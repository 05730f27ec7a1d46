// Writes a large, deterministic capture of mixed traffic for benchmarks:
// TCP connections with handshakes, bulk data, delayed ACKs, sparse loss with
// duplicate ACKs and retransmissions, reordering, FIN and RST endings; TLS
// 1.2 and 1.3 handshakes; QUIC connections; RTP voice flows with rare gaps; DNS; some VLAN
// tags and some IPv6; and, more rarely, SSH sessions with old and new
// algorithm lists, FTP, HTTP Basic, IMAP and Telnet logins, SNMP requests
// with community strings, LLDP, CDP and DTP frames, and game flows with
// lag spikes.  The same arguments always give the same bytes.
// With -credentials every packet is instead an FTP PASS command from a new
// client with a password of its own: the worst case for the credential
// scrub, one noted secret per packet.
//
//   gen_capture -n PACKETS [-seed N] [-credentials] OUT.pcap

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gen_bytes.hpp"

namespace {

// A small deterministic generator (splitmix64), so the output does not
// depend on the standard library's distributions.

class Writer {
 public:
  // The 24-byte pcap file header has to come before any record, so constructing the object writes
  // it. The magic bytes declare little-endian, while snap and link are copied in host byte order;
  // the two agree on a little-endian host. Link type 1 is Ethernet, which is why each frame starts
  // with MAC addresses.
  explicit Writer(FILE* f) : f_(f) {
    uint8_t h[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0};
    uint32_t snap = 262144, link = 1;
    std::memcpy(h + 16, &snap, 4);
    std::memcpy(h + 20, &link, 4);
    std::fwrite(h, 1, sizeof h, f_);
  }
  // Splits microseconds since the epoch into the two pcap time fields: 1790000000000020 becomes
  // 1790000000 s and 20 us. Captured and original length are equal because frames are stored
  // whole.
  void Record(uint64_t tsMicros, const uint8_t* data, size_t len) {
    uint32_t hdr[4] = {uint32_t(tsMicros / 1000000), uint32_t(tsMicros % 1000000), uint32_t(len), uint32_t(len)};
    std::fwrite(hdr, 1, sizeof hdr, f_);
    std::fwrite(data, 1, len, f_);
    count++;
  }
  // Records written so far. Generator compares this with the wanted count to decide when to stop,
  // so it must go up exactly once per record.
  uint64_t count = 0;

 private:
  FILE* f_;
};


// The addresses of one simulated machine. They are kept as raw bytes in network order so that
// build can copy them straight into headers.
struct Endpoint {
  uint8_t mac[6];
  uint8_t ip4[4];
  uint8_t ip6[16];
};

Endpoint endpoint(uint32_t n) {
  Endpoint e{};
  // 0x02 marks the MAC as unicast and locally administered, so it does not fall in a vendor's
  // assigned range.
  e.mac[0] = 0x02;
  put32(e.mac + 2, n);
  e.ip4[0] = n & 1 ? 10 : 172;
  e.ip4[1] = uint8_t(n >> 16) | (n & 1 ? 0 : 16);
  e.ip4[2] = uint8_t(n >> 8);
  e.ip4[3] = uint8_t(n | 1);
  // 2001:db8::/32 is the IPv6 prefix reserved for documentation; the host number fills the last
  // four bytes.
  e.ip6[0] = 0x20;
  e.ip6[1] = 0x01;
  e.ip6[2] = 0x0d;
  e.ip6[3] = 0xb8;
  put32(e.ip6 + 12, n);
  return e;
}

// Builds one frame into buf: Ethernet, optional 802.1Q tag, IPv4 or IPv6,
// TCP or UDP with a correct checksum, then the payload.
struct Frame {
  // Frame owns nothing: src, dst and payload must stay alive until build has copied from them. The
  // scenes keep them in hosts_, in members or in locals that outlive the emit call.
  const Endpoint* src;
  const Endpoint* dst;
  // 0 means untagged, so build leaves out the four 802.1Q bytes.
  uint16_t vlan = 0;
  bool v6 = false;
  bool tcp = true;
  uint16_t sport = 0, dport = 0;
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t window = 1024;
  uint8_t ttl = 64;
  const uint8_t* payload = nullptr;
  size_t payloadLen = 0;
};

// Fills buf from front to back with o as the running offset and returns the frame length. The
// caller must supply enough room, as nothing here checks it. A 1448-byte TCP payload over untagged
// IPv4 gives 14 + 20 + 20 + 1448 = 1502 bytes. ipID is used for IPv4 only.
size_t build(const Frame& f, uint8_t* buf, uint16_t ipID) {
  size_t o = 0;
  std::memcpy(buf, f.dst->mac, 6);
  std::memcpy(buf + 6, f.src->mac, 6);
  o = 12;
  if (f.vlan) {
    put16(buf + o, 0x8100);
    put16(buf + o + 2, f.vlan);
    o += 4;
  }
  put16(buf + o, f.v6 ? 0x86dd : 0x0800);
  o += 2;
  // Length of the transport header plus payload. It feeds the IP length field, the UDP length, the
  // pseudo-header and the range of the checksum, so these stay in agreement.
  const size_t l4len = (f.tcp ? 20 : 8) + f.payloadLen;
  const uint8_t proto = f.tcp ? 6 : 17;
  const size_t ip = o;
  // Running sum of the pseudo-header: both addresses here, then protocol and length below. It is
  // carried unfolded into the final sum16 call.
  uint32_t pseudo = 0;
  if (f.v6) {
    buf[o] = 0x60;
    buf[o + 1] = buf[o + 2] = buf[o + 3] = 0;
    put16(buf + o + 4, uint16_t(l4len));
    buf[o + 6] = proto;
    buf[o + 7] = f.ttl;
    std::memcpy(buf + o + 8, f.src->ip6, 16);
    std::memcpy(buf + o + 24, f.dst->ip6, 16);
    // Source and destination lie next to each other, so one sum over 32 bytes covers both.
    pseudo = sum16(buf + o + 8, 32);
    o += 40;
  } else {
    buf[o] = 0x45;
    buf[o + 1] = 0;
    // IPv4 counts its own 20-byte header in the total length, while the IPv6 payload length above
    // leaves its header out.
    put16(buf + o + 2, uint16_t(20 + l4len));
    put16(buf + o + 4, ipID);
    // Sets the don't-fragment bit, with fragment offset 0.
    put16(buf + o + 6, 0x4000);
    buf[o + 8] = f.ttl;
    buf[o + 9] = proto;
    // The checksum field must be zero while the header is summed; buf is reused between frames and
    // would otherwise still hold old bytes here.
    put16(buf + o + 10, 0);
    std::memcpy(buf + o + 12, f.src->ip4, 4);
    std::memcpy(buf + o + 16, f.dst->ip4, 4);
    put16(buf + o + 10, fold(sum16(buf + ip, 20)));
    pseudo = sum16(buf + o + 12, 8);
    o += 20;
  }
  pseudo += proto + uint32_t(l4len);
  const size_t l4 = o;
  put16(buf + o, f.sport);
  put16(buf + o + 2, f.dport);
  if (f.tcp) {
    put32(buf + o + 4, f.seq);
    put32(buf + o + 8, f.ack);
    // The data offset sits in the upper four bits and counts 32-bit words: 5 words are the 20-byte
    // header without options.
    buf[o + 12] = 5 << 4;
    buf[o + 13] = f.flags;
    put16(buf + o + 14, f.window);
    // Zeroed for the same reason as the IPv4 field: the sum below runs over these two bytes as
    // well.
    put16(buf + o + 16, 0);
    put16(buf + o + 18, 0);
    o += 20;
  } else {
    put16(buf + o + 4, uint16_t(l4len));
    put16(buf + o + 6, 0);
    o += 8;
  }
  if (f.payloadLen) std::memcpy(buf + o, f.payload, f.payloadLen);
  o += f.payloadLen;
  // Has to come last, once ports, lengths and payload are in place, because it covers them all.
  // Passing pseudo as the start value adds the pseudo-header without storing it in the frame.
  uint16_t ck = fold(sum16(buf + l4, l4len, pseudo));
  // In UDP a checksum field of 0 means that none was computed, so a computed 0 is sent as its
  // one's complement equal, 0xffff. TCP has no such rule.
  if (!f.tcp && ck == 0) ck = 0xffff;
  put16(buf + l4 + (f.tcp ? 16 : 6), ck);
  return o;
}

// The client Initial of RFC 9001 appendix A.2: a real, decryptable QUIC
// Initial carrying a ClientHello.
const char kQUICInitial[] =
    "c000000001088394c8f03e5157080000449e7b9aec34d1b1c98dd7689fb8ec11d242b123dc9bd8bab936b47d92ec356c0bab"
    "7df5976d27cd449f63300099f3991c260ec4c60d17b31f8429157bb35a1282a643a8d2262cad67500cadb8e7378c8eb7539e"
    "c4d4905fed1bee1fc8aafba17c750e2c7ace01e6005f80fcb7df621230c83711b39343fa028cea7f7fb5ff89eac2308249a0"
    "2252155e2347b63d58c5457afd84d05dfffdb20392844ae812154682e9cf012f9021a6f0be17ddd0c2084dce25ff9b06cde5"
    "35d0f920a2db1bf362c23e596d11a4f5a6cf3948838a3aec4e15daf8500a6ef69ec4e3feb6b1d98e610ac8b7ec3faf6ad760"
    "b7bad1db4ba3485e8a94dc250ae3fdb41ed15fb6a8e5eba0fc3dd60bc8e30c5c4287e53805db059ae0648db2f64264ed5e39"
    "be2e20d82df566da8dd5998ccabdae053060ae6c7b4378e846d29f37ed7b4ea9ec5d82e7961b7f25a9323851f681d582363a"
    "a5f89937f5a67258bf63ad6f1a0b1d96dbd4faddfcefc5266ba6611722395c906556be52afe3f565636ad1b17d508b73d874"
    "3eeb524be22b3dcbc2c7468d54119c7468449a13d8e3b95811a198f3491de3e7fe942b330407abf82a4ed7c1b311663ac698"
    "90f4157015853d91e923037c227a33cdd5ec281ca3f79c44546b9d90ca00f064c99e3dd97911d39fe9c5d0b23a229a234cb3"
    "6186c4819e8b9c5927726632291d6a418211cc2962e20fe47feb3edf330f2c603a9d48c0fcb5699dbfe5896425c5bac4aee8"
    "2e57a85aaf4e2513e4f05796b07ba2ee47d80506f8d2c25e50fd14de71e6c418559302f939b0e1abd576f279c4b2e0feb85c"
    "1f28ff18f58891ffef132eef2fa09346aee33c28eb130ff28f5b766953334113211996d20011a198e3fc433f9f2541010ae1"
    "7c1bf202580f6047472fb36857fe843b19f5984009ddc324044e847a4f4a0ab34f719595de37252d6235365e9b84392b0610"
    "85349d73203a4a13e96f5432ec0fd4a1ee65accdd5e3904df54c1da510b0ff20dcc0c77fcb2c0e0eb605cb0504db87632cf3"
    "d8b4dae6e705769d1de354270123cb11450efc60ac47683d7b8d0f811365565fd98c4c8eb936bcab8d069fc33bd801b03ade"
    "a2e1fbc5aa463d08ca19896d2bf59a071b851e6c239052172f296bfb5e72404790a2181014f3b94a4e97d117b438130368cc"
    "39dbb2d198065ae3986547926cd2162f40a29f0c3c8745c0f50fba3852e566d44575c29d39a03f0cda721984b6f440591f35"
    "5e12d439ff150aab7613499dbd49adabc8676eef023b15b65bfc5ca06948109f23f350db82123535eb8a7433bdabcb909271"
    "a6ecbcb58b936a88cd4e8f2e6ff5800175f113253d8fa9ca8885c2f552e657dc603f252e1a8e308f76f0be79e2fb8f5d5fbb"
    "e2e30ecadd220723c8c0aea8078cdfcb3868263ff8f0940054da48781893a7e49ad5aff4af300cd804a6b6279ab3ff3afb64"
    "491c85194aab760d58a606654f9f4400e8b38591356fbf6425aca26dc85244259ff2b19c41b9f96f3ca9ec1dde434da7d2d3"
    "92b905ddf3d1f9af93d1af5950bd493f5aa731b4056df31bd267b6b90a079831aaf579be0a39013137aac6d404f518cfd468"
    "40647e78bfe706ca4cf5e9c5453e9f7cfd2b8b4c8d169a44e55c88d4a9a7f9474241e221af44860018ab0856972e194cd934";

// TCP flag bits as they stand in byte 13 of the header; scenes combine them with |.
constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10;

// A record holding one handshake message: the record length after its
// 5-byte header, the message length after its 4-byte header.
void setTLSLengths(std::vector<uint8_t>& b) {
  // Call this after the last byte is appended, on a buffer of at least 9 bytes, since a shorter
  // one would wrap these subtractions. The TLS 1.2 ServerHello below has 49 bytes, so the record
  // length is 44 and the message length 40. b[5], the message type, stays untouched.
  size_t hs = b.size() - 9, rec = b.size() - 5;
  b[3] = uint8_t(rec >> 8);
  b[4] = uint8_t(rec);
  b[6] = uint8_t(hs >> 16);
  b[7] = uint8_t(hs >> 8);
  b[8] = uint8_t(hs);
}

// Builds the hello in order, with zero placeholders for the lengths that setTLSLengths fills in at
// the end. The version fields keep their older values even for TLS 1.3, which is offered through
// the supported_versions extension instead.
std::vector<uint8_t> tlsClientHello(bool tls13, Rand& r) {
  std::vector<uint8_t> b = {0x16, 0x03, 0x01, 0, 0, 0x01, 0, 0, 0, 0x03, 0x03};
  // Takes 32 draws from the shared generator, one per byte of the client random. Changing the
  // number of draws would shift everything generated afterwards.
  for (int i = 0; i < 32; i++) b.push_back(uint8_t(r.next()));
  // Empty session ID.
  b.push_back(0);
  const uint16_t suites13[] = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f};
  const uint16_t suites12[] = {0xc02f, 0xc030, 0xc013, 0x009c, 0x002f, 0x000a};
  const uint16_t* s = tls13 ? suites13 : suites12;
  // Must match the lengths of the two arrays above; it also gives the byte length of the list, 10
  // or 12.
  size_t ns = tls13 ? 5 : 6;
  b.push_back(0);
  b.push_back(uint8_t(ns * 2));
  for (size_t i = 0; i < ns; i++) {
    b.push_back(uint8_t(s[i] >> 8));
    b.push_back(uint8_t(s[i]));
  }
  // One compression method, null.
  b.push_back(1);
  b.push_back(0);
  std::vector<uint8_t> ext;
  const char* host = "bench.example.com";
  size_t hl = std::strlen(host);
  // The server_name extension nests three lengths. With the 17-character host they are 22 for the
  // extension, 20 for the name list and 17 for the name itself.
  ext.insert(ext.end(), {0, 0, 0, uint8_t(hl + 5), 0, uint8_t(hl + 3), 0, 0, uint8_t(hl)});
  ext.insert(ext.end(), host, host + hl);
  // supported_versions with a single entry, 0x0304. Its presence is what sets the 1.3 hello apart
  // from the 1.2 one, besides the suite list.
  if (tls13) ext.insert(ext.end(), {0, 0x2b, 0, 3, 2, 0x03, 0x04});
  b.push_back(uint8_t(ext.size() >> 8));
  b.push_back(uint8_t(ext.size()));
  b.insert(b.end(), ext.begin(), ext.end());
  setTLSLengths(b);
  return b;
}

// The counterpart of tlsClientHello. The chosen suite, 0x1301 or 0xc02f, is one that the matching
// client list offers, so pass the same tls13 value to both.
std::vector<uint8_t> tlsServerHello(bool tls13) {
  std::vector<uint8_t> b = {0x16, 0x03, 0x03, 0, 0, 0x02, 0, 0, 0, 0x03, 0x03};
  // A fixed pattern serves as the server random, so no draws are taken; the largest value, 31 * 7
  // = 217, still fits a byte.
  for (int i = 0; i < 32; i++) b.push_back(uint8_t(i * 7));
  b.push_back(0);
  b.push_back(tls13 ? 0x13 : 0xc0);
  b.push_back(tls13 ? 0x01 : 0x2f);
  b.push_back(0);
  if (tls13) {
    // Extension block of 6 bytes: supported_versions, a length of 2 and the selected version.
    // Unlike in the client's form there is no list length byte.
    b.insert(b.end(), {0, 6, 0, 0x2b, 0, 2, 0x03, 0x04});
  } else {
    b.insert(b.end(), {0, 0});
  }
  setTLSLengths(b);
  return b;
}

// The traffic mix: each step of the loop emits one "scene" of a few to a
// few hundred packets until the wanted count is reached.
class Generator {
 public:
  // Keeps a reference to the writer, which must outlive this object. hosts_[i] holds endpoint(i +
  // 1), and the table does not grow after this, so references into it stay valid while scenes run.
  Generator(Writer& w, uint64_t want, uint64_t seed) : w_(w), want_(want), r_{seed} {
    for (uint32_t i = 0; i < 4096; i++) hosts_.push_back(endpoint(i + 1));
    std::memset(bulk_, 'b', sizeof bulk_);
  }

  // Each pass emits exactly one packet, so the loop ends with i equal to the wanted count. There
  // is no handshake: each command is a lone segment.
  void Credentials() {
    const Endpoint& s = hosts_[0];
    char pass[48];
    for (uint32_t i = 0; w_.count < want_; i++) {
      // Numbering from 100000 keeps these clients clear of hosts_, which uses 1 to 4096.
      Endpoint c = endpoint(100000 + i);
      // The counter at the end makes each password different even if two random parts match. The
      // longest line is 29 characters, well within pass.
      int n = std::snprintf(pass, sizeof pass, "PASS pw-%08x-%u\r\n", uint32_t(r_.next()), i);
      Frame f{.src = &c, .dst = &s};
      f.sport = uint16_t(1024 + i % 60000);
      f.dport = 21;
      f.seq = 1000;
      f.ack = 1;
      f.flags = PSH | ACK;
      f.payload = reinterpret_cast<const uint8_t*>(pass);
      f.payloadLen = size_t(n);
      emit(f);
    }
  }

  void Run() {
    while (w_.count < want_) {
      // The limits are cumulative shares per thousand scenes, not packets: below 545 is plain TCP,
      // 545 to 694 is TLS, and so on. To change one share, shift the limits after it too. Scenes
      // run one after another, so their packets do not interleave.
      uint32_t pick = r_.below(1000);
      if (pick < 545)
        tcpConnection(false);
      else if (pick < 695)
        tcpConnection(true);
      else if (pick < 840)
        dns();
      else if (pick < 935)
        rtpBurst();
      else if (pick < 975)
        quic();
      else if (pick < 983)
        sshSession();
      else if (pick < 988)
        cleartextLogin();
      else if (pick < 992)
        snmp();
      else if (pick < 995)
        l2Control();
      else
        gameFlow();
      // A gap of 200 to 5199 us between scenes, on top of the small step after each packet.
      now_ += 200 + r_.below(5000);
    }
  }

 private:
  // The common exit for frames made by build. Once the wanted count is reached it does nothing, so
  // a scene can run on without checking and the file still ends at the exact count, perhaps in the
  // middle of a connection.
  void emit(const Frame& f) {
    if (w_.count >= want_) return;
    // One counter serves all hosts and wraps after 65535; IPv6 frames use up a value too.
    size_t n = build(f, buf_, ipID_++);
    w_.Record(now_, buf_, n);
    // Moves the clock on by 20 to 319 us, so records written through here have strictly rising
    // timestamps.
    now_ += 20 + r_.below(300);
  }

  // The two ranges do not overlap, so a client and a server drawn for one connection are different
  // hosts.
  const Endpoint& host(bool server) {
    // Servers come from a small set, clients from the whole table.
    return server ? hosts_[r_.below(64)] : hosts_[64 + r_.below(uint32_t(hosts_.size() - 64))];
  }

  // One connection from handshake to close. cs is the template for client frames and sc for server
  // frames; cseq and sseq hold the next unsent sequence number of each side. The order of the
  // random draws is part of the output: adding or moving one changes every later scene.
  void tcpConnection(bool tls) {
    const Endpoint& c = host(false);
    const Endpoint& s = host(true);
    Frame cs{.src = &c, .dst = &s};
    cs.vlan = r_.chance(300000) ? uint16_t(100 + r_.below(8)) : 0;
    cs.v6 = r_.chance(150000);
    cs.sport = uint16_t(1024 + r_.below(60000));
    cs.dport = tls ? 443 : (r_.chance(500000) ? 80 : 445);
    // Copied after VLAN, IP version and ports are set, so both directions share them; only
    // addresses, ports and TTL are then changed.
    Frame sc = cs;
    sc.src = &s;
    sc.dst = &c;
    std::swap(sc.sport, sc.dport);
    sc.ttl = 57;
    uint32_t cseq = uint32_t(r_.next()), sseq = uint32_t(r_.next());

    // SYN takes up one sequence number, hence the increment after use: with cseq at 5000 the SYN
    // carries 5000 and the server acknowledges 5001.
    cs.flags = SYN, cs.seq = cseq++, cs.ack = 0;
    emit(cs);
    sc.flags = SYN | ACK, sc.seq = sseq++, sc.ack = cseq;
    emit(sc);
    cs.flags = ACK, cs.seq = cseq, cs.ack = sseq;
    emit(cs);

    if (tls) {
      bool v13 = r_.chance(600000);
      auto ch = tlsClientHello(v13, r_);
      cs.flags = PSH | ACK, cs.seq = cseq, cs.payload = ch.data(), cs.payloadLen = ch.size();
      emit(cs);
      cseq += uint32_t(ch.size());
      auto sh = tlsServerHello(v13);
      sc.flags = PSH | ACK, sc.seq = sseq, sc.ack = cseq, sc.payload = sh.data(), sc.payloadLen = sh.size();
      emit(sc);
      sseq += uint32_t(sh.size());
      // ch and sh are destroyed at the end of this block, so the pointers must be cleared before
      // the templates are used again. It also keeps later ACKs empty.
      cs.payload = sc.payload = nullptr;
      cs.payloadLen = sc.payloadLen = 0;
    }

    // Bulk data from the server, ACK every second segment, rare loss.
    uint32_t segments = 4 + r_.below(r_.chance(50000) ? 2000 : 120);
    for (uint32_t i = 0; i < segments && w_.count < want_; i++) {
      sc.flags = ACK;
      sc.payload = bulk_;
      sc.payloadLen = 1448;
      sc.ack = cseq;
      // 500 in a million, so about one pass in 2000.
      if (r_.chance(500)) {
        // Lost on the far side: the next segment arrives, three duplicate
        // ACKs, then the retransmission.
        uint32_t lost = sseq;
        // With sseq at 10000 the segment sent first is 11448 and sseq ends at 12896. The three
        // ACKs repeat 10000, the retransmission carries 10000, and the last ACK jumps to 12896.
        sseq += 1448;
        sc.seq = sseq;
        emit(sc);
        sseq += 1448;
        cs.flags = ACK, cs.seq = cseq, cs.ack = lost;
        for (int d = 0; d < 3; d++) emit(cs);
        sc.seq = lost;
        emit(sc);
        cs.ack = sseq;
        emit(cs);
        // The pass has sent two segments, so count the second here; the continue skips the normal
        // ACK because one was just sent.
        i++;
        continue;
      }
      // The swap needs a second segment, so it is not tried on the last one. From sseq 10000 it
      // sends 11448, then 10000, and goes on at 12896.
      if (r_.chance(300) && i + 1 < segments) {
        // Two segments swapped on the way.
        sc.seq = sseq + 1448;
        emit(sc);
        sc.seq = sseq;
        emit(sc);
        sseq += 2 * 1448;
        i++;
      } else {
        sc.seq = sseq;
        emit(sc);
        sseq += 1448;
      }
      // After a swap i has already moved on, so an even start leads to an ACK here and an odd one
      // waits. Data still unacknowledged when the loop ends is covered by the ack number in the
      // client's FIN.
      if (i % 2 == 1) {
        cs.flags = ACK, cs.seq = cseq, cs.ack = sseq;
        emit(cs);
      }
    }
    // The closing segments reuse sc, and build would append the bulk data to them if this were
    // left set.
    sc.payload = nullptr;
    sc.payloadLen = 0;
    // 5% of connections end with a reset from the server and have no FIN exchange.
    if (r_.chance(50000)) {
      sc.flags = RST | ACK, sc.seq = sseq, sc.ack = cseq;
      emit(sc);
      return;
    }
    // FIN takes up one sequence number just as SYN does, so the final ACK carries the value after
    // both increments.
    cs.flags = FIN | ACK, cs.seq = cseq++, cs.ack = sseq;
    emit(cs);
    sc.flags = FIN | ACK, sc.seq = sseq++, sc.ack = cseq;
    emit(sc);
    cs.flags = ACK, cs.seq = cseq, cs.ack = sseq;
    emit(cs);
  }

  void dns() {
    const Endpoint& c = host(false);
    // Just four of the hosts in the server range answer DNS.
    const Endpoint& s = hosts_[r_.below(4)];
    // Zeroed so that the counts not written below, answer, authority and additional, are 0 in the
    // query.
    uint8_t q[64] = {0};
    uint16_t id = uint16_t(r_.next());
    put16(q, id);
    put16(q + 2, 0x0100);
    put16(q + 4, 1);
    const uint8_t name[] = {5, 'b', 'e', 'n', 'c', 'h', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
    std::memcpy(q + 12, name, sizeof name);
    // 12 bytes of header and 19 of name make 31; type and class bring the query to 35 bytes.
    size_t ql = 12 + sizeof name;
    put16(q + ql, 1);
    put16(q + ql + 2, 1);
    ql += 4;
    Frame f{.src = &c, .dst = &s};
    f.tcp = false;
    f.v6 = r_.chance(150000);
    f.sport = uint16_t(1024 + r_.below(60000));
    f.dport = 53;
    f.payload = q;
    f.payloadLen = ql;
    emit(f);
    uint8_t a[80];
    // The response repeats the query's ID and question, then changes the flags and answer count.
    // With the 16-byte record it has 51 bytes, within a.
    std::memcpy(a, q, ql);
    put16(a + 2, 0x8180);
    put16(a + 6, 1);
    // 0xc00c is a compression pointer to offset 12, where the question's name starts. Then come
    // type A, class IN, a TTL of 300 s (0x012c), length 4 and an address from a documentation
    // range.
    const uint8_t ans[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 1, 0x2c, 0, 4, 192, 0, 2, 7};
    std::memcpy(a + ql, ans, sizeof ans);
    Frame g = f;
    g.src = &s;
    g.dst = &c;
    std::swap(g.sport, g.dport);
    g.payload = a;
    g.payloadLen = ql + sizeof ans;
    emit(g);
  }

  // One direction of a voice call: 50 packets of a 12-byte RTP header and 160 payload bytes. The
  // header is updated in place, which works because build copies the payload at each emit.
  void rtpBurst() {
    const Endpoint& a = host(false);
    const Endpoint& b = host(false);
    Frame f{.src = &a, .dst = &b};
    f.tcp = false;
    f.vlan = r_.chance(500000) ? 20 : 0;
    // Even ports from 16384 to 18382, following the RTP habit of leaving the odd port to RTCP.
    f.sport = uint16_t(16384 + 2 * r_.below(1000));
    f.dport = uint16_t(16384 + 2 * r_.below(1000));
    uint8_t p[172];
    std::memset(p, 0xd5, sizeof p);
    p[0] = 0x80;
    p[1] = 0;
    uint32_t ssrc = uint32_t(r_.next());
    put32(p + 8, ssrc);
    uint16_t seq = uint16_t(r_.next());
    uint32_t ts = uint32_t(r_.next());
    f.payload = p;
    f.payloadLen = sizeof p;
    for (int i = 0; i < 50; i++) {
      put16(p + 2, seq++);
      put32(p + 4, ts);
      // 160 samples at 8 kHz last 20 ms, the same step that now_ takes below, so media time and
      // capture time move together.
      ts += 160;
      // A skipped packet (0.2%) still uses up its sequence number, timestamp step and 20 ms, so
      // the stream shows a real gap of one.
      if (!r_.chance(2000)) emit(f);
      now_ += 20000;
    }
  }

  // One TCP connection carrying the given messages in turn (true: from the
  // client), each in one segment that the other side acknowledges, closed
  // with FINs.
  void tcpExchange(uint16_t dport, const std::vector<std::pair<bool, std::string>>& msgs) {
    const Endpoint& c = host(false);
    const Endpoint& s = host(true);
    Frame cs{.src = &c, .dst = &s};
    cs.sport = uint16_t(1024 + r_.below(60000));
    cs.dport = dport;
    Frame sc = cs;
    sc.src = &s;
    sc.dst = &c;
    std::swap(sc.sport, sc.dport);
    sc.ttl = 57;
    uint32_t cseq = uint32_t(r_.next()), sseq = uint32_t(r_.next());
    cs.flags = SYN, cs.seq = cseq++, cs.ack = 0;
    emit(cs);
    sc.flags = SYN | ACK, sc.seq = sseq++, sc.ack = cseq;
    emit(sc);
    cs.flags = ACK, cs.seq = cseq, cs.ack = sseq;
    emit(cs);
    for (const auto& [fromClient, text] : msgs) {
      // d is the sending side and o the other. They are references, so the updates to dseq and to
      // the templates carry over to the next message.
      Frame& d = fromClient ? cs : sc;
      Frame& o = fromClient ? sc : cs;
      uint32_t& dseq = fromClient ? cseq : sseq;
      d.flags = PSH | ACK, d.seq = dseq, d.ack = fromClient ? sseq : cseq;
      d.payload = reinterpret_cast<const uint8_t*>(text.data());
      d.payloadLen = text.size();
      emit(d);
      // Advance before building the ACK: a 12-byte text sent at 5001 is acknowledged with 5013.
      dseq += uint32_t(text.size());
      d.payload = nullptr;
      d.payloadLen = 0;
      o.flags = ACK, o.seq = fromClient ? sseq : cseq, o.ack = dseq;
      emit(o);
    }
    cs.flags = FIN | ACK, cs.seq = cseq++, cs.ack = sseq;
    emit(cs);
    sc.flags = FIN | ACK, sc.seq = sseq++, sc.ack = cseq;
    emit(sc);
    cs.flags = ACK, cs.seq = cseq, cs.ack = sseq;
    emit(cs);
  }

  // An SSH binary packet holding one KEXINIT with the given name-lists.
  std::string sshKexinit(const std::vector<std::string>& lists) {
    std::string body(1, char(20));
    // The 16-byte random cookie that follows the message number.
    for (int i = 0; i < 16; i++) body.push_back(char(r_.next()));
    auto put32s = [](std::string& out, uint32_t v) {
      for (int sh = 24; sh >= 0; sh -= 8) out.push_back(char(v >> sh));
    };
    for (const auto& l : lists) {
      put32s(body, uint32_t(l.size()));
      body += l;
    }
    // The first_kex_packet_follows flag and the reserved word, both 0.
    body.push_back(0);
    put32s(body, 0);
    // The 4-byte length, the padding count, the body and the padding must add up to a multiple of
    // 8, with at least 4 bytes of padding. A body of 100 gets 7, for a total of 112; a body of 105
    // would get 2, so it gets 10, for a total of 120.
    size_t pad = 8 - (5 + body.size()) % 8;
    if (pad < 4) pad += 8;
    std::string pkt;
    // The packet length leaves out its own four bytes: 108 for the 112-byte packet above.
    put32s(pkt, uint32_t(1 + body.size() + pad));
    pkt.push_back(char(pad));
    pkt += body;
    pkt.append(pad, '\0');
    return pkt;
  }

  void sshSession() {
    static const std::vector<std::string> modern = {
        "curve25519-sha256,sntrup761x25519-sha512@openssh.com,ext-info-c,kex-strict-c-v00@openssh.com",
        "ssh-ed25519,rsa-sha2-512",
        "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com",
        "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com",
        "hmac-sha2-256-etm@openssh.com",
        "hmac-sha2-256-etm@openssh.com",
        "none,zlib@openssh.com",
        "none,zlib@openssh.com",
        "",
        ""};
    static const std::vector<std::string> legacy = {
        "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1",
        "ssh-rsa,ssh-dss",
        "aes128-cbc,3des-cbc,arcfour",
        "aes128-cbc,3des-cbc,arcfour",
        "hmac-md5,hmac-sha1",
        "hmac-md5,hmac-sha1",
        "none",
        "none",
        "",
        ""};
    // 30% of sessions have an old server, in both its banner and its lists; the client stays
    // modern.
    bool old = r_.chance(300000);
    // Elements of a braced list are evaluated left to right, so the client's cookie is drawn
    // before the server's and the output stays fixed.
    std::vector<std::pair<bool, std::string>> msgs = {
        {true, "SSH-2.0-OpenSSH_9.6\r\n"},
        {false, old ? "SSH-2.0-OpenSSH_5.3\r\n" : "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"},
        {true, sshKexinit(modern)},
        {false, sshKexinit(old ? legacy : modern)},
    };
    // Random bytes stand in for encrypted traffic: six 96-byte packets in turn, the client first.
    // push_back copies sealed, so it can be refilled.
    std::string sealed(96, '\0');
    for (int i = 0; i < 6; i++) {
      for (auto& ch : sealed) ch = char(r_.next());
      msgs.push_back({i % 2 == 0, sealed});
    }
    tcpExchange(22, msgs);
  }

  void cleartextLogin() {
    // The four protocols are equally likely. A number drawn per login varies the FTP and IMAP
    // passwords; the HTTP and Telnet logins are fixed.
    switch (r_.below(4)) {
      case 0:
        tcpExchange(21, {{false, "220 FTP server ready\r\n"},
                         {true, "USER bench\r\n"},
                         {false, "331 Password required\r\n"},
                         {true, "PASS ftp-" + std::to_string(r_.below(1000000)) + "\r\n"},
                         {false, "230 Logged in\r\n"}});
        break;
      case 1:
        tcpExchange(80, {{true, "GET /status HTTP/1.1\r\nHost: printer.example\r\nAuthorization: Basic "
                                "YWRtaW46YWRtaW4=\r\n\r\n"},
                         {false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
        break;
      case 2:
        tcpExchange(143, {{false, "* OK IMAP4rev1 ready\r\n"},
                          {true, "a1 LOGIN bench imap-" + std::to_string(r_.below(1000000)) + "\r\n"},
                          {false, "a1 OK LOGIN completed\r\n"}});
        break;
      default:
        // Telnet option bytes, three per command. The counts 9 and 6 are the lengths of the
        // literals and must change with them.
        tcpExchange(23, {{false, std::string("\xff\xfd\x18\xff\xfd\x20\xff\xfb\x01", 9)},
                         {true, std::string("\xff\xfc\x18\xff\xfc\x20", 6)},
                         {false, "login: "},
                         {true, "bench\r\n"},
                         {false, "Password: "},
                         {true, "telnet\r\n"}});
    }
  }

  // An SNMP v1 or v2c GetRequest with a community string, and its response.
  void snmp() {
    const Endpoint& c = host(false);
    // Agents come from hosts 8 to 15, apart from the four DNS servers.
    const Endpoint& s = hosts_[8 + r_.below(8)];
    static const char* communities[] = {"public", "private", "c0mmun1ty"};
    std::string community = communities[r_.below(3)];
    uint8_t version = uint8_t(r_.below(2));
    // Builds the message from the inside out, since each BER header needs the size of what it
    // holds. Sizes are written as one byte, which holds up to 127; with the 9-character community
    // the outer length is 44. Request and response differ only in the PDU tag and share the
    // request ID, so they can be paired.
    auto message = [&](uint8_t pdu) {
      std::vector<uint8_t> varbind = {0x30, 0x0c, 0x06, 0x08, 0x2b, 6, 1, 2, 1, 1, 1, 0, 0x05, 0x00};
      std::vector<uint8_t> body = {0x02, 0x04, 0x12, 0x34, 0x56, 0x78, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                                   0x30, uint8_t(varbind.size())};
      body.insert(body.end(), varbind.begin(), varbind.end());
      std::vector<uint8_t> inner = {0x02, 0x01, version, 0x04, uint8_t(community.size())};
      inner.insert(inner.end(), community.begin(), community.end());
      inner.push_back(pdu);
      inner.push_back(uint8_t(body.size()));
      inner.insert(inner.end(), body.begin(), body.end());
      std::vector<uint8_t> out = {0x30, uint8_t(inner.size())};
      out.insert(out.end(), inner.begin(), inner.end());
      return out;
    };
    auto req = message(0xa0), resp = message(0xa2);
    Frame f{.src = &c, .dst = &s};
    f.tcp = false;
    f.sport = uint16_t(1024 + r_.below(60000));
    f.dport = 161;
    f.payload = req.data();
    f.payloadLen = req.size();
    emit(f);
    Frame g = f;
    g.src = &s;
    g.dst = &c;
    std::swap(g.sport, g.dport);
    g.payload = resp.data();
    g.payloadLen = resp.size();
    emit(g);
  }

  // A switch's layer-2 control frames: LLDP with a port VLAN, CDP with a
  // native VLAN, and now and then DTP.
  void l2Control() {
    const Endpoint& sw = hosts_[32 + r_.below(4)];
    // Zeroed because the end marker, the padding and fields not set below rely on it.
    uint8_t f[128] = {};
    // Gives VLAN 1, 10 or 19.
    uint16_t vlan = uint16_t(1 + r_.below(3) * 9);
    size_t n;
    if (r_.chance(500000)) {
      const uint8_t dst[] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
      std::memcpy(f, dst, 6);
      std::memcpy(f + 6, sw.mac, 6);
      put16(f + 12, 0x88cc);
      n = 14;
      // A TLV header holds 7 bits of type and 9 of length: 0x02 0x07 is type 1 with 7 bytes, the
      // subtype and the MAC. The lengths are written by hand, so they must follow any change to
      // the contents.
      const uint8_t chassis[] = {0x02, 0x07, 0x04, sw.mac[0], sw.mac[1], sw.mac[2], sw.mac[3], sw.mac[4], sw.mac[5]};
      const uint8_t port[] = {0x04, 0x05, 0x05, 'g', 'i', '0', '1'};
      const uint8_t ttl[] = {0x06, 0x02, 0x00, 0x78};
      const uint8_t pvid[] = {0xfe, 0x06, 0x00, 0x80, 0xc2, 0x01, uint8_t(vlan >> 8), uint8_t(vlan)};
      for (auto [p, len] : {std::pair{chassis, sizeof chassis}, {port, sizeof port}, {ttl, sizeof ttl},
                            {pvid, sizeof pvid}}) {
        std::memcpy(f + n, p, len);
        n += len;
      }
      n += 2;  // end of LLDPDU
    } else {
      // A fifth of this half, so about one control frame in ten is DTP.
      bool dtp = r_.chance(200000);
      const uint8_t dst[] = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc};
      std::memcpy(f, dst, 6);
      std::memcpy(f + 6, sw.mac, 6);
      // LLC/SNAP header. The last two bytes are the protocol ID that tells CDP (0x2000) from DTP
      // (0x2004).
      const uint8_t snap[] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, uint8_t(dtp ? 0x04 : 0x00)};
      std::memcpy(f + 14, snap, sizeof snap);
      n = 14 + sizeof snap;
      if (dtp) {
        const uint8_t body[] = {0x01, 0x00, 0x01, 0x00, 0x0d, 'b', 'e', 'n', 'c', 'h', 0, 0, 0, 0,
                                0x00, 0x02, 0x00, 0x05, 0x03, 0x00, 0x03, 0x00, 0x05, 0xa5};
        std::memcpy(f + n, body, sizeof body);
        n += sizeof body;
      } else {
        const uint8_t body[] = {0x02, 0xb4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x09, 's', 'w', '-', '0', '1',
                                0x00, 0x0a, 0x00, 0x06, uint8_t(vlan >> 8), uint8_t(vlan)};
        std::memcpy(f + n, body, sizeof body);
        n += sizeof body;
      }
      // An 802.3 frame has a length here instead of an EtherType. It is set before padding because
      // it counts real data only: 27 for CDP, 32 for DTP.
      put16(f + 12, uint16_t(n - 14));
    }
    // Pads to the Ethernet minimum of 60 bytes without the frame check sequence; the LLDP frame
    // has 44 before this.
    if (n < 60) n = 60;
    // Repeats the limit check and the clock step of emit, which this frame does not pass through.
    if (w_.count >= want_) return;
    w_.Record(now_, f, n);
    now_ += 20 + r_.below(300);
  }

  // A game session: small UDP updates every 50 ms each way, with the odd
  // lag spike of a few hundred milliseconds.
  void gameFlow() {
    static const uint16_t ports[] = {3074, 3478, 7777, 27015};
    const Endpoint& c = host(false);
    const Endpoint& s = host(true);
    Frame up{.src = &c, .dst = &s};
    up.tcp = false;
    up.sport = uint16_t(49152 + r_.below(16000));
    up.dport = ports[r_.below(4)];
    Frame down = up;
    down.src = &s;
    down.dst = &c;
    std::swap(down.sport, down.dport);
    down.ttl = 52;
    uint8_t p[96];
    for (int i = 0; i < 30 && w_.count < want_; i++) {
      for (auto& b : p) b = uint8_t(r_.next());
      up.payload = down.payload = p;
      // Both directions send the start of the same random bytes. The sizes, 40 to 79 up and 60 to
      // 95 down, stay within p.
      up.payloadLen = 40 + r_.below(40);
      down.payloadLen = 60 + r_.below(36);
      emit(up);
      emit(down);
      // 5% of the rounds wait 300 to 700 ms instead of 50 ms.
      now_ += r_.chance(50000) ? 300000 + r_.below(400000) : 50000;
    }
  }

  // A QUIC connection: the client's Initial, the server's Initial, then
  // short-header packets; now and then Initials that get no reply.
  void quic() {
    // Decodes the hex string two digits at a time on first use and keeps the bytes for later
    // connections.
    if (initial_.empty())
      for (size_t i = 0; kQUICInitial[i] && kQUICInitial[i + 1]; i += 2)
        initial_.push_back(uint8_t(std::strtoul(std::string(kQUICInitial + i, 2).c_str(), nullptr, 16)));
    const Endpoint& c = host(false);
    const Endpoint& s = host(true);
    Frame cs{.src = &c, .dst = &s};
    cs.tcp = false;
    cs.v6 = r_.chance(150000);
    cs.sport = uint16_t(1024 + r_.below(60000));
    cs.dport = 443;
    cs.payload = initial_.data();
    cs.payloadLen = initial_.size();
    emit(cs);
    // In 10% of connections the client sends the same Initial three times in all and gets no
    // answer.
    if (r_.chance(100000)) {
      emit(cs);
      emit(cs);
      return;
    }
    Frame sc = cs;
    sc.src = &s;
    sc.dst = &c;
    std::swap(sc.sport, sc.dport);
    uint8_t p[1200];
    for (auto& b : p) b = uint8_t(r_.next());
    const uint8_t serverInitial[] = {0xc1, 0, 0, 0, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x44, 0xa0};
    // Lays a long header with version 1 over the random bytes, which play the encrypted part.
    std::memcpy(p, serverInitial, sizeof serverInitial);
    sc.payload = p;
    sc.payloadLen = sizeof p;
    emit(sc);
    // Clearing the top bit turns the long header into a short one. sc.payload already points at p,
    // so this changes the server's packets as well.
    p[0] = 0x41;  // short header from here on
    cs.payload = p;
    cs.payloadLen = sizeof p;
    uint32_t n = 10 + r_.below(50);
    // One packet in four comes from the client, starting with the first.
    for (uint32_t i = 0; i < n && w_.count < want_; i++) emit(i % 4 == 0 ? cs : sc);
  }

  std::vector<uint8_t> initial_;
  Writer& w_;
  // Total records wanted in the file, counted by the writer rather than by scene.
  uint64_t want_;
  // The single source of randomness for all scenes, which is why one seed fixes the whole file.
  Rand r_;
  // Capture clock in microseconds. The fixed start keeps the output independent of the time of the
  // run.
  uint64_t now_ = 1790000000ull * 1000000ull;
  uint16_t ipID_ = 1;
  std::vector<Endpoint> hosts_;
  // Scratch space for one frame, overwritten by each emit. The largest, a tagged IPv6 TCP segment
  // with full payload, takes 14 + 4 + 40 + 20 + 1448 = 1526 bytes.
  uint8_t buf_[2048];
  // One full segment of filler: 1448 is a 1500-byte MTU less 40 bytes of headers and 12 of TCP
  // options, though build writes no options.
  uint8_t bulk_[1448];
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t n = 0, seed = 1;
  bool credentials = false;
  const char* out = nullptr;
  // A count without digits parses as 0 and so ends at the usage message. The first argument that
  // is not an option is taken as the output path.
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "-n" && i + 1 < argc)
      n = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "-seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "-credentials")
      credentials = true;
    else if (!out)
      out = argv[i];
    else
      n = 0;
  }
  if (n == 0 || !out) {
    std::fprintf(stderr, "usage: gen_capture -n PACKETS [-seed N] [-credentials] OUT.pcap\n");
    return 2;
  }
  FILE* f = std::fopen(out, "wb");
  if (!f) {
    std::perror(out);
    return 1;
  }
  // Static because the stream uses it until fclose, and 1 MiB is a lot for the stack. setvbuf must
  // come before the first write, which the Writer constructor makes.
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  Writer w(f);
  Generator g(w, n, seed);
  if (credentials)
    g.Credentials();
  else
    g.Run();
  // A write that failed while buffered (a full disk) shows only in the
  // stream's error flag; a capture cut short must not pass for a good one.
  bool failed = std::ferror(f) != 0;
  // fclose flushes what is left in the buffer and can fail by itself, so its result counts too.
  // The error flag is read beforehand because the stream is gone after the call.
  if (std::fclose(f) != 0 || failed) {
    std::perror(out);
    return 1;
  }
  return 0;
}
