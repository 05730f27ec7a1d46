// Writes a deterministic hostile capture: traffic shaped to fill every
// per-run table to its cap and then to keep hitting the worst case of each
// module, so that the benchmark can check that memory stays bounded and that
// time grows linearly with the capture.
//
// The capture is a sequence of equal rounds; each round uses addresses and
// ports no earlier round used, so the tables never stop being offered new
// entries.  A round holds:
//   - a flood of one-packet UDP and TCP flows from new hosts (flow, host
//     and MAC tables, 100000 each);
//   - TCP connections to more than 4096 directions, with offload-sized
//     segments, holes of many megabytes and retransmission storms;
//   - RTP flows past the 512-flow cap whose 16-bit sequence numbers wrap and
//     jump;
//   - TLS connections past the 2000-connection cap, each client sending a
//     ClientHello of the largest size a handshake message may have, in
//     full-size records cut into segments that arrive out of order;
//   - SSH connections past the cap whose sides send long lines before and
//     instead of a banner;
//   - QUIC long-header datagrams from new flows;
//   - cleartext half-lines on new directions (each one kept waiting for its
//     end) and FTP PASS lines and SNMP communities that are all different;
//   - LLDP, CDP and DTP frames, each from a new MAC and VLAN.
//
//   hostile_capture -n PACKETS OUT.pcap

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gen_bytes.hpp"

namespace {



constexpr uint8_t FIN = 0x01, SYN = 0x02, PSH = 0x08, ACK = 0x10;

// An IPv4 endpoint numbered n: 10.0.0.0/8 and 172.16.0.0/12 style addresses
// and a MAC made from the number.
struct Host {
  uint8_t mac[6];
  uint8_t ip[4];
};
Host hostOf(uint32_t n) {
  Host h{};
  h.mac[0] = 0x02;
  put32(h.mac + 2, n);
  h.ip[0] = uint8_t(10 + (n >> 24));
  h.ip[1] = uint8_t(n >> 16);
  h.ip[2] = uint8_t(n >> 8);
  h.ip[3] = uint8_t(n);
  return h;
}

class Out {
 public:
  Out(FILE* f, uint64_t want) : f_(f), want_(want) {
    uint8_t h[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0};
    uint32_t snap = 262144, link = 1;
    std::memcpy(h + 16, &snap, 4);
    std::memcpy(h + 20, &link, 4);
    std::fwrite(h, 1, sizeof h, f_);
  }
  bool full() const { return count_ >= want_; }
  void raw(const uint8_t* data, size_t len) {
    if (full()) return;
    uint32_t hdr[4] = {uint32_t(now_ / 1000000), uint32_t(now_ % 1000000), uint32_t(len), uint32_t(len)};
    std::fwrite(hdr, 1, sizeof hdr, f_);
    std::fwrite(data, 1, len, f_);
    count_++;
    now_ += 7 + (count_ % 13);
  }
  // Ethernet (with a VLAN tag when vlan is set), IPv4, TCP or UDP with
  // correct checksums, then the payload (up to 65000 bytes).
  void ip(const Host& s, const Host& d, bool tcp, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
          uint8_t flags, std::string_view payload, uint16_t vlan = 0) {
    if (full()) return;
    uint8_t* b = buf_.data();
    std::memcpy(b, d.mac, 6);
    std::memcpy(b + 6, s.mac, 6);
    size_t o = 12;
    if (vlan) {
      put16(b + o, 0x8100);
      put16(b + o + 2, vlan);
      o += 4;
    }
    put16(b + o, 0x0800);
    o += 2;
    const size_t ipAt = o, l4len = (tcp ? 20 : 8) + payload.size();
    b[o] = 0x45;
    b[o + 1] = 0;
    put16(b + o + 2, uint16_t(20 + l4len));
    put16(b + o + 4, ipID_++);
    put16(b + o + 6, 0x4000);
    b[o + 8] = 64;
    b[o + 9] = tcp ? 6 : 17;
    put16(b + o + 10, 0);
    std::memcpy(b + o + 12, s.ip, 4);
    std::memcpy(b + o + 16, d.ip, 4);
    put16(b + o + 10, fold(sum16(b + ipAt, 20)));
    uint32_t pseudo = sum16(b + o + 12, 8) + (tcp ? 6u : 17u) + uint32_t(l4len);
    o += 20;
    const size_t l4 = o;
    put16(b + o, sport);
    put16(b + o + 2, dport);
    if (tcp) {
      put32(b + o + 4, seq);
      put32(b + o + 8, ack);
      b[o + 12] = 5 << 4;
      b[o + 13] = flags;
      put16(b + o + 14, 65535);
      put32(b + o + 16, 0);
      o += 20;
    } else {
      put16(b + o + 4, uint16_t(l4len));
      put16(b + o + 6, 0);
      o += 8;
    }
    std::memcpy(b + o, payload.data(), payload.size());
    o += payload.size();
    uint16_t ck = fold(sum16(b + l4, l4len, pseudo));
    if (!tcp && ck == 0) ck = 0xffff;
    put16(b + l4 + (tcp ? 16 : 6), ck);
    raw(b, o);
  }
  void pause(uint64_t micros) { now_ += micros; }

 private:
  FILE* f_;
  uint64_t want_;
  uint64_t count_ = 0;
  uint64_t now_ = 1790000000ull * 1000000ull;
  uint16_t ipID_ = 1;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(70000);
};

class Hostile {
 public:
  Hostile(Out& o) : o_(o) {}

  void Run() {
    for (uint32_t round = 0; !o_.full(); round++) {
      base_ = 0x100000 + round * 0x40000;  // each round's own hosts
      used_ = 0;
      flood();
      tcpWorst();
      rtpWrap();
      tlsLargest();
      sshLongLines();
      quicFlows();
      cleartext();
      layer2(round);
    }
  }

 private:
  Host next() { return hostOf(base_ + used_++); }

  void flood() {
    const Host server = next();
    for (uint32_t i = 0; i < 60000 && !o_.full(); i++) {
      Host c = next();
      o_.ip(c, server, i % 2 == 0, uint16_t(1024 + i % 60000), uint16_t(1 + i % 1000), i, 0, SYN, {});
    }
  }

  // Directions past the TCP and health caps, each with offload-sized
  // segments, a hole of megabytes and a storm of retransmissions.
  void tcpWorst() {
    const Host server = next();
    const std::string big(64000, 'o');
    const std::string mss(1448, 'm');
    for (uint32_t i = 0; i < 5000 && !o_.full(); i++) {
      Host c = next();
      uint16_t sport = uint16_t(20000 + i % 40000), dport = 445;
      uint32_t cs = uint32_t(rng_.next()), ss = uint32_t(rng_.next());
      o_.ip(c, server, true, sport, dport, cs++, 0, SYN, {});
      o_.ip(server, c, true, dport, sport, ss++, cs, SYN | ACK, {});
      o_.ip(c, server, true, sport, dport, cs, ss, ACK, {});
      if (i % 16 == 0) {
        // Offload-sized segments, then data far beyond a hole.
        o_.ip(server, c, true, dport, sport, ss, cs, ACK, big);
        ss += uint32_t(big.size());
        o_.ip(server, c, true, dport, sport, ss + (8u << 20), cs, ACK, big);
      }
      // A retransmission storm of one segment, with duplicate ACKs.
      for (int k = 0; k < 12; k++) {
        o_.ip(server, c, true, dport, sport, ss, cs, ACK | PSH, mss);
        o_.ip(c, server, true, sport, dport, cs, ss, ACK, {});
      }
    }
  }

  // RTP flows past the UDP cap; sequence numbers wrap and jump.
  void rtpWrap() {
    uint8_t p[172];
    std::memset(p, 0xd5, sizeof p);
    p[0] = 0x80;
    for (uint32_t flow = 0; flow < 700 && !o_.full(); flow++) {
      Host a = next(), b = next();
      put32(p + 8, uint32_t(rng_.next()));
      uint16_t seq = uint16_t(65536 - 20);
      uint32_t ts = 0;
      for (int i = 0; i < 40; i++) {
        put16(p + 2, seq);
        put32(p + 4, ts);
        o_.ip(a, b, false, 16384, uint16_t(16384 + 2 * flow), 0, 0, 0,
              std::string_view(reinterpret_cast<const char*>(p), sizeof p));
        seq = uint16_t(seq + (i % 10 == 9 ? 2500 : 1));
        ts += 160;
      }
    }
  }

  // The largest ClientHello a handshake can carry, in full records cut
  // into MSS-sized segments that arrive in reverse order within each record.
  void tlsLargest() {
    const Host server = next();
    std::string hello;
    const uint32_t body = 65532;
    hello.push_back(1);
    hello.push_back(char(body >> 16));
    hello.push_back(char(body >> 8));
    hello.push_back(char(body));
    hello += std::string("\x03\x03", 2);
    hello.append(32, 'r');
    hello.push_back(0);
    const uint32_t suites = 2 * 30000;
    hello.push_back(char(suites >> 8));
    hello.push_back(char(suites));
    for (uint32_t i = 0; i < suites / 2; i++) {
      hello.push_back(char(0x0a + (i & 1)));
      hello.push_back(char(i));
    }
    hello.push_back(1);
    hello.push_back(0);
    size_t extLen = 4 + body - hello.size() - 2;
    hello.push_back(char(extLen >> 8));
    hello.push_back(char(extLen));
    hello.push_back(char(0xff));
    hello.push_back(char(0x00));  // padding-like private extension
    size_t padLen = 4 + body - hello.size() - 2;
    hello.push_back(char(padLen >> 8));
    hello.push_back(char(padLen));
    hello.append(padLen, '\0');
    std::string stream;
    for (size_t at = 0; at < hello.size(); at += 16384) {
      size_t n = std::min<size_t>(16384, hello.size() - at);
      stream += std::string("\x16\x03\x01", 3);
      stream.push_back(char(n >> 8));
      stream.push_back(char(n));
      stream.append(hello, at, n);
    }
    for (uint32_t i = 0; i < 2300 && !o_.full(); i++) {
      Host c = next();
      uint16_t sport = uint16_t(30000 + i);
      uint32_t cs = uint32_t(rng_.next()), ss = uint32_t(rng_.next());
      o_.ip(c, server, true, sport, 443, cs++, 0, SYN, {});
      o_.ip(server, c, true, 443, sport, ss++, cs, SYN | ACK, {});
      // Only every eighth connection gets the whole hello: the rest stop
      // after its first record, which still holds the largest buffers.
      size_t len = i % 8 == 0 ? stream.size() : 16389;
      const size_t seg = 1448;
      for (size_t rec = 0; rec < len; rec += 8 * seg) {
        size_t end = std::min(len, rec + 8 * seg);
        for (size_t k = (end - rec + seg - 1) / seg; k-- > 0;) {
          size_t from = rec + k * seg, to = std::min(end, from + seg);
          o_.ip(c, server, true, sport, 443, cs + uint32_t(from), ss, ACK,
                std::string_view(stream).substr(from, to - from));
        }
      }
    }
  }

  // Lines of the longest length SSH readers keep, before a banner that never
  // comes (from the client) and before a banner (from the server).
  void sshLongLines() {
    const Host server = next();
    const std::string line = std::string(300, 'x') + "\r\n";
    for (uint32_t i = 0; i < 2300 && !o_.full(); i++) {
      Host c = next();
      uint16_t sport = uint16_t(30000 + i);
      uint32_t cs = uint32_t(rng_.next()), ss = uint32_t(rng_.next());
      o_.ip(c, server, true, sport, 22, cs++, 0, SYN, {});
      o_.ip(server, c, true, 22, sport, ss++, cs, SYN | ACK, {});
      for (int k = 0; k < 4; k++) {
        std::string chunk;
        for (int j = 0; j < 4; j++) chunk += line;
        o_.ip(c, server, true, sport, 22, cs, ss, ACK, chunk);
        cs += uint32_t(chunk.size());
        if (k == 3) chunk += "SSH-2.0-" + std::string(240, 'v') + "\r\n";
        o_.ip(server, c, true, 22, sport, ss, cs, ACK, chunk);
        ss += uint32_t(chunk.size());
      }
    }
  }

  // Long-header Initial-shaped datagrams from new flows: each opens a flow
  // record that the reader then has to give up on.
  void quicFlows() {
    const Host server = next();
    std::string d(1200, '\0');
    for (uint32_t i = 0; i < 2300 && !o_.full(); i++) {
      Host c = next();
      for (auto& ch : d) ch = char(rng_.next());
      d[0] = char(0xc3);
      d[1] = 0, d[2] = 0, d[3] = 0, d[4] = 1;  // version 1
      d[5] = 8;                                 // destination connection ID length
      d[14] = 8;                                // source connection ID length
      d[23] = 0;                                // no token
      d[24] = char(0x44), d[25] = char(0xb0);   // length 1200 - 26
      for (int k = 0; k < 3; k++) o_.ip(c, server, false, uint16_t(40000 + i % 20000), 443, 0, 0, 0, d);
    }
  }

  // Half lines that cleartext readers keep waiting for, credentials that
  // are all different, SNMP communities that are all different.
  void cleartext() {
    const Host server = next();
    for (uint32_t i = 0; i < 12000 && !o_.full(); i++) {
      Host c = next();
      uint16_t sport = uint16_t(10000 + i % 20000);
      o_.ip(c, server, true, sport, 21, 1000, 1, ACK | PSH, "USER ");
      std::string pass = "PASS hostile-" + std::to_string(base_) + "-" + std::to_string(i) + "\r\n";
      o_.ip(c, server, true, uint16_t(sport + 20000), 21, 1000, 1, ACK | PSH, pass);
      std::string imap = "a" + std::to_string(i) + " LOGIN u" + std::to_string(i) + " p" + std::to_string(base_) + "\r\n";
      o_.ip(c, server, true, sport, 143, 5000, 1, ACK | PSH, imap);
      std::string community = "c" + std::to_string(base_) + "x" + std::to_string(i);
      std::string snmp = "\x30";
      std::string inner = std::string("\x02\x01\x01\x04", 4) + char(community.size()) + community +
                          std::string("\xa0\x0e\x02\x01\x01\x02\x01\x00\x02\x01\x00\x30\x03\x30\x01\x00", 16);
      snmp += char(inner.size());
      snmp += inner;
      o_.ip(c, server, false, uint16_t(30000 + i % 30000), 161, 0, 0, 0, snmp);
    }
  }

  // Layer-2 control frames from new switches, each on a new VLAN.
  void layer2(uint32_t round) {
    uint8_t f[96];
    for (uint32_t i = 0; i < 1000 && !o_.full(); i++) {
      Host sw = next();
      std::memset(f, 0, sizeof f);
      uint16_t vlan = uint16_t(1 + (round * 1000 + i) % 4094);
      const uint8_t cdp[] = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc};
      std::memcpy(f, cdp, 6);
      std::memcpy(f + 6, sw.mac, 6);
      const uint8_t snap[] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, uint8_t(i % 2 ? 0x04 : 0x00)};
      std::memcpy(f + 14, snap, sizeof snap);
      const uint8_t body[] = {0x02, 0xb4, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x06, uint8_t(vlan >> 8), uint8_t(vlan)};
      std::memcpy(f + 22, body, sizeof body);
      put16(f + 12, uint16_t(8 + sizeof body));
      o_.raw(f, 64);
      const uint8_t lldp[] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
      std::memcpy(f, lldp, 6);
      put16(f + 12, 0x88cc);
      const uint8_t tlvs[] = {0x02, 0x07, 0x04, 1, 2, 3, 4, 5, 6, 0x04, 0x02, 0x07, '1', 0x06, 0x02, 0x00, 0x78,
                              0xfe, 0x06, 0x00, 0x80, 0xc2, 0x01, uint8_t(vlan >> 8), uint8_t(vlan), 0, 0};
      std::memcpy(f + 14, tlvs, sizeof tlvs);
      o_.raw(f, 64);
    }
  }

  Out& o_;
  Rand rng_{7};
  uint32_t base_ = 0, used_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t n = 0;
  const char* out = nullptr;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "-n" && i + 1 < argc)
      n = std::strtoull(argv[++i], nullptr, 10);
    else if (!out)
      out = argv[i];
    else
      n = 0;
  }
  if (n == 0 || !out) {
    std::fprintf(stderr, "usage: hostile_capture -n PACKETS OUT.pcap\n");
    return 2;
  }
  FILE* f = std::fopen(out, "wb");
  if (!f) {
    std::perror(out);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  Out o(f, n);
  Hostile(o).Run();
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) {
    std::perror(out);
    return 1;
  }
  return 0;
}
