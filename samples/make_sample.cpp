// Writes the bundled sample capture: a couple of minutes of ordinary office
// traffic on two VLANs (office and voice) and an untagged management
// segment, with the problems an engineer meets every week (a password sent
// in the clear, an SNMP community string, an old TLS client, a lossy bulk
// transfer, a voice stream with a gap).  The output is deterministic, so the
// committed file can be checked against this program.
//
//   make_sample OUT.pcapng

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "decode/frame.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"

namespace {

using tarnwick::testing::Eth;
using tarnwick::testing::PacketBuilder;
using tarnwick::testing::PcapngWriter;
namespace decode = tarnwick::decode;

constexpr uint64_t kStart = 1793610000ull * 1000000ull;  // 2026-11-02 09:00:00 UTC, in microseconds

struct Station {
  std::string mac;
  std::string ip;
  int vlan;  // 0: untagged
};

class Sample {
 public:
  Sample() { w_.Interface({.link = 1, .name = "eth0", .snaplen = 65535}); }

  // Advances the clock by us microseconds.
  void Wait(uint64_t us) { now_ += us; }

  void Frame(const PacketBuilder& b) {
    auto bytes = b.Build();
    w_.Enhanced({.ts = now_, .data = bytes});
    now_ += 150;
  }

  PacketBuilder L2(const Station& from, const Station& to) const {
    auto b = Eth().Src(from.mac).Dst(to.mac);
    if (from.vlan) b = b.VLAN(uint16_t(from.vlan));
    return b;
  }
  PacketBuilder IP(const Station& from, const Station& to, uint8_t ttl = 64) const {
    return L2(from, to).IPv4(from.ip, to.ip).TTL(ttl);
  }

  std::string Bytes() const { return w_.Bytes(); }

 private:
  PcapngWriter w_;
  uint64_t now_ = kStart;
};

// A TCP connection seen from the capture point; sequence numbers advance
// with the data sent.
class Conn {
 public:
  Conn(Sample& s, Station client, uint16_t cport, Station server, uint16_t sport, uint32_t iss, uint32_t irs)
      : s_(s), c_(client), srv_(server), cp_(cport), sp_(sport), cseq_(iss), sseq_(irs) {}

  void Open() {
    s_.Frame(seg(true, decode::kSYN, {}).MSS(1460).SACKPermitted().WScale(7));
    cseq_++;
    s_.Frame(seg(false, decode::kSYN | decode::kACK, {}).MSS(1460).SACKPermitted().WScale(7));
    sseq_++;
    s_.Frame(seg(true, decode::kACK, {}));
  }
  // Data from the client (toServer) or the server, acknowledged by the peer.
  void Send(bool toServer, const std::string& data, bool ack = true) {
    s_.Frame(seg(toServer, decode::kPSH | decode::kACK, data));
    (toServer ? cseq_ : sseq_) += uint32_t(data.size());
    if (ack) s_.Frame(seg(!toServer, decode::kACK, {}));
  }
  // A segment that is lost before the capture point would see it again:
  // the sender's first copy goes out, the peer's duplicate ACKs come back,
  // then the retransmission.
  void SendLost(bool toServer, const std::string& data, const std::string& after) {
    uint32_t& seq = toServer ? cseq_ : sseq_;
    const uint32_t lostSeq = seq;
    seq += uint32_t(data.size());
    s_.Frame(seg(toServer, decode::kACK, after));
    seq += uint32_t(after.size());
    for (int i = 0; i < 3; i++) s_.Frame(seg(!toServer, decode::kACK, {}, lostSeq));
    s_.Wait(200000);
    s_.Frame(seg(toServer, decode::kACK, data, 0, lostSeq));
    s_.Frame(seg(!toServer, decode::kACK, {}));
  }
  void Close() {
    s_.Frame(seg(true, decode::kFIN | decode::kACK, {}));
    cseq_++;
    s_.Frame(seg(false, decode::kFIN | decode::kACK, {}));
    sseq_++;
    s_.Frame(seg(true, decode::kACK, {}));
  }
  void Reset(bool fromServer) { s_.Frame(seg(!fromServer, decode::kRST | decode::kACK, {})); }

 private:
  // ackOverride/seqOverride: non-zero to send that number instead.
  PacketBuilder seg(bool toServer, uint8_t flags, const std::string& data, uint32_t ackOverride = 0,
                    uint32_t seqOverride = 0) const {
    const Station& from = toServer ? c_ : srv_;
    const Station& to = toServer ? srv_ : c_;
    uint32_t seq = seqOverride ? seqOverride : (toServer ? cseq_ : sseq_);
    uint32_t ack = ackOverride ? ackOverride : (toServer ? sseq_ : cseq_);
    auto b = s_.IP(from, to, toServer ? 64 : 62)
                 .TCP(toServer ? cp_ : sp_, toServer ? sp_ : cp_)
                 .Seq(seq)
                 .Ack((flags & decode::kACK) ? ack : 0)
                 .Flags(flags)
                 .Window(toServer ? 2052 : 501);
    if (!data.empty()) b = b.Payload(data);
    return b;
  }

  Sample& s_;
  Station c_, srv_;
  uint16_t cp_, sp_;
  uint32_t cseq_, sseq_;
};

std::string bytesOf(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(char(b));
  return s;
}
std::string u16(unsigned v) { return bytesOf({int(v >> 8), int(v & 0xff)}); }
std::string u24(unsigned v) { return bytesOf({int(v >> 16), int((v >> 8) & 0xff), int(v & 0xff)}); }

// The six bytes of a MAC address written as aa:bb:cc:dd:ee:ff.
std::string macBytes(const std::string& m) {
  std::string out;
  for (size_t i = 0; i + 2 <= m.size(); i += 3) out.push_back(char(std::stoi(m.substr(i, 2), nullptr, 16)));
  return out;
}

// A TLS 1.0 ClientHello offering RC4, 3DES and export-era suites.
std::string oldClientHello(const std::string& sni) {
  std::string body;
  body += u16(0x0301);
  for (int i = 0; i < 32; i++) body.push_back(char(0x30 + i));
  body.push_back(0);  // no session id
  const unsigned suites[] = {0x0005, 0x0004, 0x000a, 0x002f, 0x0035, 0x0003};
  body += u16(sizeof suites / sizeof suites[0] * 2);
  for (unsigned c : suites) body += u16(c);
  body += bytesOf({1, 0});  // null compression
  std::string name = bytesOf({0}) + u16(unsigned(sni.size())) + sni;
  std::string ext = u16(0) + u16(unsigned(name.size() + 2)) + u16(unsigned(name.size())) + name;
  body += u16(unsigned(ext.size())) + ext;
  std::string hs = bytesOf({1}) + u24(unsigned(body.size())) + body;
  return bytesOf({0x16}) + u16(0x0301) + u16(unsigned(hs.size())) + hs;
}

// An RTP packet: version 2, payload type 0 (PCMU), 160 bytes of audio.
std::string rtp(uint16_t seq, uint32_t ts, uint32_t ssrc) {
  std::string p = bytesOf({0x80, 0x00}) + u16(seq) + u16(ts >> 16) + u16(ts & 0xffff) + u16(ssrc >> 16) +
                  u16(ssrc & 0xffff);
  p.append(160, char(0xff));
  return p;
}

// SNMPv2c get-request for sysDescr.0 with the given community.
std::string snmpGet(const std::string& community, uint8_t reqID) {
  std::string oid = bytesOf({0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
  std::string varbind = bytesOf({0x30, int(oid.size() + 2)}) + oid + bytesOf({0x05, 0x00});
  std::string list = bytesOf({0x30, int(varbind.size())}) + varbind;
  std::string pdu = bytesOf({0x02, 0x01, reqID, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}) + list;
  pdu = bytesOf({0xa0, int(pdu.size())}) + pdu;
  std::string msg = bytesOf({0x02, 0x01, 0x01, 0x04, int(community.size())}) + community + pdu;
  return bytesOf({0x30, int(msg.size())}) + msg;
}

// A DNS query for name (type A).
std::string dnsQuery(uint16_t id, const std::string& name) {
  std::string q = u16(id) + u16(0x0100) + u16(1) + u16(0) + u16(0) + u16(0);
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(char(dot - start));
    q += name.substr(start, dot - start);
    start = dot + 1;
  }
  q.push_back(0);
  return q + u16(1) + u16(1);
}
std::string dnsAnswer(uint16_t id, const std::string& name, std::initializer_list<int> addr) {
  std::string r = dnsQuery(id, name);
  r[2] = char(0x81);
  r[3] = char(0x80);
  r[7] = 1;  // one answer
  return r + u16(0xc00c) + u16(1) + u16(1) + u16(0) + u16(300) + u16(4) + bytesOf(addr);
}

// A BOOTP/DHCP message of the given DHCP type from the client MAC.
std::string dhcp(uint8_t op, uint8_t type, uint32_t xid, const std::string& yiaddr, const std::string& giaddr,
                 const std::string& chaddr) {
  auto ip4 = [](const std::string& t) {
    unsigned a, b, c, d;
    if (std::sscanf(t.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return bytesOf({0, 0, 0, 0});
    return bytesOf({int(a), int(b), int(c), int(d)});
  };
  std::string m = bytesOf({op, 1, 6, 0}) + u16(xid >> 16) + u16(xid & 0xffff) + u16(0) + u16(0x8000);
  m += ip4("0.0.0.0") + ip4(yiaddr) + ip4("0.0.0.0") + ip4(giaddr);
  m += macBytes(chaddr);
  m.append(10, '\0');
  m.append(64 + 128, '\0');
  m += bytesOf({0x63, 0x82, 0x53, 0x63, 53, 1, type});
  if (op == 2) m += bytesOf({54, 4, 10, 10, 0, 1, 51, 4, 0, 1, 0x51, 0x80, 1, 4, 255, 255, 255, 0});
  m += bytesOf({255});
  return m;
}

// An LLDP frame from a switch port.
std::string lldp() {
  auto tlv = [](int type, const std::string& v) { return u16(unsigned(type << 9 | v.size())) + v; };
  return tlv(1, bytesOf({4, 0x3c, 0x52, 0x1a, 0x00, 0x00, 0x01})) + tlv(2, bytesOf({5}) + "Gi1/0/12") +
         tlv(3, u16(120)) + tlv(5, "access-sw-2f") + u16(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample OUT.pcapng\n";
    return 2;
  }
  const Station gw10{"3c:52:1a:00:00:01", "10.10.0.1", 10};
  const Station gw20{"3c:52:1a:00:00:01", "10.20.0.1", 20};
  const Station alice{"a4:83:e7:11:22:01", "10.10.0.21", 10};
  const Station bob{"a4:83:e7:11:22:02", "10.10.0.22", 10};
  const Station carol{"f0:18:98:44:10:07", "10.10.0.35", 10};
  const Station files{"00:15:5d:20:00:05", "10.10.0.5", 10};
  const Station phone1{"80:5e:c0:31:00:11", "10.20.0.11", 20};
  const Station phone2{"80:5e:c0:31:00:12", "10.20.0.12", 20};
  const Station printer{"00:1b:a9:7e:00:09", "10.10.0.9", 10};
  const Station dnsSrv{"3c:52:1a:00:00:01", "10.10.0.2", 10};
  const Station web{"3c:52:1a:00:00:01", "203.0.113.80", 10};
  const Station intranet{"3c:52:1a:00:00:01", "198.51.100.20", 10};
  const Station mgmt{"3c:52:1a:00:00:aa", "192.168.99.1", 0};
  const Station nms{"00:50:56:9a:00:03", "192.168.99.10", 0};
  const Station bcast10{"ff:ff:ff:ff:ff:ff", "255.255.255.255", 10};
  const Station lldpDst{"01:80:c2:00:00:0e", "", 0};

  Sample s;

  // Switch neighbour announcement on the management segment.
  s.Frame(Eth().Src("3c:52:1a:00:00:01").Dst(lldpDst.mac).EtherType(0x88cc).Payload(lldp()));

  // A laptop joins VLAN 10: DHCP through the relay on the gateway.
  const Station zero10{alice.mac, "0.0.0.0", 10};
  s.Frame(s.IP(zero10, bcast10).UDP(68, 67).Payload(dhcp(1, 1, 0x5a17c0de, "0.0.0.0", "0.0.0.0", alice.mac)));
  s.Frame(s.IP(gw10, bcast10).UDP(67, 68).Payload(dhcp(2, 2, 0x5a17c0de, alice.ip, "10.10.0.1", alice.mac)));
  s.Frame(s.IP(zero10, bcast10).UDP(68, 67).Payload(dhcp(1, 3, 0x5a17c0de, "0.0.0.0", "0.0.0.0", alice.mac)));
  s.Frame(s.IP(gw10, bcast10).UDP(67, 68).Payload(dhcp(2, 5, 0x5a17c0de, alice.ip, "10.10.0.1", alice.mac)));

  // ARP for the gateway.
  auto arp = [&](const Station& who, const Station& target, bool reply) {
    std::string body = u16(1) + u16(0x0800) + bytesOf({6, 4}) + u16(reply ? 2 : 1);
    auto mac = [](const std::string& m) {
      std::string out;
      for (size_t i = 0; i < 17; i += 3) out.push_back(char(std::stoi(m.substr(i, 2), nullptr, 16)));
      return out;
    };
    auto ip = [](const std::string& t) {
      unsigned a, b, c, d;
      std::sscanf(t.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      return bytesOf({int(a), int(b), int(c), int(d)});
    };
    body += mac(who.mac) + ip(who.ip) + (reply ? mac(target.mac) : std::string(6, '\0')) + ip(target.ip);
    auto b = Eth().Src(who.mac).Dst(reply ? target.mac : "ff:ff:ff:ff:ff:ff");
    if (who.vlan) b = b.VLAN(uint16_t(who.vlan));
    s.Frame(b.EtherType(0x0806).Payload(body));
  };
  arp(alice, gw10, false);
  arp(gw10, alice, true);
  arp(bob, files, false);
  arp(files, bob, true);

  // Name lookups.
  uint16_t dnsID = 0x1f00;
  auto lookup = [&](const Station& client, const std::string& name, std::initializer_list<int> addr) {
    uint16_t port = uint16_t(50000 + dnsID % 1000);
    s.Frame(s.IP(client, dnsSrv).UDP(port, 53).Payload(dnsQuery(dnsID, name)));
    s.Wait(4000);
    s.Frame(s.IP(dnsSrv, client).UDP(53, port).Payload(dnsAnswer(dnsID, name, addr)));
    dnsID++;
  };
  lookup(alice, "intranet.example.com", {198, 51, 100, 20});
  lookup(bob, "files.corp.example.com", {10, 10, 0, 5});
  lookup(carol, "legacy-shop.example.net", {203, 0, 113, 80});

  s.Wait(14000000);
  // An intranet page fetched with HTTP Basic authentication in the clear.
  {
    Conn c(s, alice, 51544, intranet, 80, 0x1c2d3e00, 0x7a000000);
    c.Open();
    c.Send(true,
           "GET /timesheets/ HTTP/1.1\r\nHost: intranet.example.com\r\nAuthorization: Basic "
           "YWxpY2U6U3VtbWVyMjAyNiE=\r\nUser-Agent: Mozilla/5.0\r\n\r\n");
    c.Send(false, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 46\r\n\r\n<html><body>Timesheets"
                  "</body></html>");
    c.Close();
  }

  s.Wait(14000000);
  // A file copy to the file server with a lost segment and its recovery.
  {
    Conn c(s, bob, 49822, files, 445, 0x00a0b000, 0x33445500);
    c.Open();
    std::string chunk(1400, 'x');
    for (int i = 0; i < 20; i++) {
      if (i == 9) {
        c.SendLost(true, chunk, chunk);
        i++;
        continue;
      }
      c.Send(true, chunk, i % 2 == 1);
    }
    c.Send(false, std::string(120, 'y'));
    c.Close();
  }

  s.Wait(14000000);
  // An old point-of-sale client still speaking TLS 1.0 with RC4 and 3DES.
  {
    Conn c(s, carol, 50211, web, 443, 0x51000000, 0x6b000000);
    c.Open();
    c.Send(true, oldClientHello("legacy-shop.example.net"));
    c.Reset(true);
  }

  s.Wait(14000000);
  // FTP login to the printer's scan folder.
  {
    Conn c(s, carol, 50230, printer, 21, 0x44000000, 0x45000000);
    c.Open();
    c.Send(false, "220 Printer FTP ready\r\n");
    c.Send(true, "USER scanner\r\n");
    c.Send(false, "331 Password required\r\n");
    c.Send(true, "PASS Scan4Me!\r\n");
    c.Send(false, "230 Logged in\r\n");
    c.Send(true, "QUIT\r\n");
    c.Send(false, "221 Bye\r\n");
    c.Close();
  }

  s.Wait(14000000);
  // A phone call on the voice VLAN: 20 ms packets both ways, one lost.
  {
    uint32_t ts1 = 16000, ts2 = 96000;
    for (int i = 0; i < 60; i++) {
      if (i != 37) s.Frame(s.IP(phone1, phone2).UDP(16384, 16386).Payload(rtp(uint16_t(2000 + i), ts1, 0x1234abcd)));
      s.Frame(s.IP(phone2, phone1).UDP(16386, 16384).Payload(rtp(uint16_t(7000 + i), ts2, 0x5678ef01)));
      ts1 += 160;
      ts2 += 160;
      s.Wait(19700);
    }
  }

  s.Wait(14000000);
  // The monitoring server polls the switch with the default community.
  for (uint8_t i = 1; i <= 3; i++) {
    s.Frame(s.IP(nms, mgmt).UDP(uint16_t(40000 + i), 161).Payload(snmpGet("public", i)));
    s.Wait(2000);
  }

  s.Wait(14000000);
  // Pings from the phone VLAN gateway and ordinary web browsing.
  for (uint16_t i = 1; i <= 4; i++) {
    s.Frame(s.IP(phone1, gw20).ICMPEcho(0x22, i));
    s.Frame(s.IP(gw20, phone1).ICMPEcho(0x22, i, true));
    s.Wait(1000000);
  }
  {
    Conn c(s, bob, 51002, intranet, 80, 0x0f000000, 0x0e000000);
    c.Open();
    c.Send(true, "GET /news HTTP/1.1\r\nHost: intranet.example.com\r\n\r\n");
    c.Send(false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    c.Close();
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << s.Bytes();
  out.close();
  if (!out) {
    std::cerr << "make_sample: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
