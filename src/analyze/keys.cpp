/*
 * Turns the addresses, ports, protocol and VLAN tags of a decoded frame into fixed-size byte keys,
 * and those keys back into text. Each key starts with the packed VLAN label, so the same endpoints
 * under different tags get different keys. The Of functions pack a frame through packVLAN,
 * packAddr and packEnd; the accessors and Text read the same offsets back, so a layout change must
 * reach both sides. The packers write only the bytes they need, and the rest of a key has to be
 * zero beforehand. No state is kept between calls.
 */
#include "analyze/keys.hpp"

#include <bit>
#include <charconv>

#include "util/bytes.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

// Also writes VLAN and link numbers. A uint16_t has at most five digits, so eight bytes always
// suffice and ec needs no check.
void appendPort(std::string& out, uint16_t port) {
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, port);
  out.append(buf, end);
}

void appendHostPort(std::string& out, const util::IPAddr& a, uint16_t port) {
  if (a.empty()) {
    out.push_back('?');
    return;
  }
  util::AppendIP(out, a);
  out.push_back(':');
  appendPort(out, port);
}

// Keys hold ports and VLAN numbers in network byte order, so that the key
// bytes sort like the texts made from them.
uint16_t get16(const uint8_t* p) { return util::be16(util::Bytes(p, 2)); }
void put16(uint8_t* p, uint16_t v) { util::putBE16(util::MutableBytes(p, 2), 0, v); }

const char kHex[] = "0123456789abcdef";

// memcmp(a, b, n) > 0 for a short fixed n, without a library call: 8-byte
// big-endian words compare in byte order.
template <size_t n>
bool bytesAfter(const uint8_t* a, const uint8_t* b) {
  // With n = 19 this loop compares two words and the byte loop below takes the last three bytes.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      // On a little-endian machine the first byte in memory is the least significant of the word,
      // so it must be swapped to the top before > means byte order. Equality needs no swap.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x > y;
    }
  }
  for (; i < n; i++)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

void appendMAC(std::string& out, const uint8_t* m) {
  for (int i = 0; i < 6; i++) {
    if (i) out.push_back(':');
    out.push_back(kHex[m[i] >> 4]);
    out.push_back(kHex[m[i] & 15]);
  }
}

// Flow endpoints: kind (0 nothing, 4 or 16 an address, 6 a MAC), 16 bytes,
// port.
constexpr size_t kEndBytes = 19;
constexpr size_t kFlowProto = kVLANBytes;
// The two ends lie side by side, each with its kind at offset 0, address at 1 and port at 17.
constexpr size_t kFlowA = kVLANBytes + 1;
constexpr size_t kFlowB = kFlowA + kEndBytes;
static_assert(kFlowB + kEndBytes == sizeof(FlowKey::b), "a flow key holds its label, protocol and two ends exactly");

// An address wins over a MAC. A MAC end carries no port, and an end with neither is left
// untouched, so it reads as kind 0 only if out was zeroed.
void packEnd(const util::IPAddr& ip, uint16_t port, const util::MACAddr& mac, uint8_t* out) {
  if (!ip.empty()) {
    packAddr(ip, out);
    put16(out + 17, port);
  } else if (!mac.empty()) {
    out[0] = 6;
    std::memcpy(out + 1, mac.b.data(), 6);
  }
}

void appendEnd(std::string& out, const uint8_t* e) {
  if (e[0] == 0) {
    out.push_back('?');
  } else if (e[0] == 6) {
    appendMAC(out, e + 1);
  } else {
    util::AppendIP(out, unpackAddr(e));
    out.push_back(':');
    appendPort(out, get16(e + 17));
  }
}

// Direction keys: VLAN, source address, source port, destination address,
// destination port.
constexpr size_t kDirSrc = kVLANBytes;
// The port directly follows its address, which lets Reverse move both as one block.
constexpr size_t kDirSport = kDirSrc + kAddrBytes;
constexpr size_t kDirDst = kDirSport + 2;
constexpr size_t kDirDport = kDirDst + kAddrBytes;

VLANLabel vlanOf(const uint8_t* packed) {
  VLANLabel l;
  std::memcpy(l.b.data(), packed, kVLANBytes);
  return l;
}

// Host keys: VLAN, kind (0 address, 1 MAC), the packed address or the MAC.
constexpr size_t kHostKind = kVLANBytes;
constexpr size_t kHostAddr = kVLANBytes + 1;

}  // namespace

std::string hostPort(const util::IPAddr& addr, uint16_t port) {
  std::string s;
  appendHostPort(s, addr, port);
  return s;
}

std::string dirKey(const decode::Frame& f) { return DirKey::Of(f).Text(); }

std::string revKey(const decode::Frame& f) { return DirKey::Of(f).Reverse().Text(); }

// Several link types share a name, so the name cannot be turned back into a number. A number not
// listed, such as 9999, gives "link-9999".
std::string linkName(uint16_t link) {
  switch (link) {
    case util::kLinkNull:
    case util::kLinkEthernet:
      return "ethernet";
    case util::kLinkRawBSD:
    case util::kLinkRaw:
      return "raw";
    case util::kLinkIEEE80211:
      return "802.11";
    case util::kLinkSLL:
      return "sll";
    case util::kLinkRadiotap:
      return "radiotap";
    case util::kLinkIPv4:
      return "ipv4";
    case util::kLinkIPv6:
      return "ipv6";
    case util::kLinkSLL2:
      return "sll2";
    case util::kLinkSLIP:
      return "slip";
    case util::kLinkPPP:
      return "ppp";
    case util::kLinkPPPHDLC:
      return "ppp-hdlc";
    case util::kLinkCiscoHDLC:
      return "c-hdlc";
    case util::kLinkFrameRelay:
      return "frame-relay";
    case util::kLinkNFLOG:
      return "nflog";
    case util::kLinkIPoIB:
      return "ipoib";
    case util::kLinkPKTAP:
    case util::kLinkPKTAPDarwin:
      return "pktap";
  }
  std::string s = "link-";
  appendPort(s, link);
  return s;
}

// Writes the tag count, then two bytes per tag in frame order: tags 10 and 300 become 2, 0, 10, 1,
// 44, which appendVLAN prints as "10/300". Bytes past the last tag are not cleared.
void packVLAN(const decode::Frame& f, uint8_t* out) {
  out[0] = uint8_t(f.Tags.size());
  for (size_t i = 0; i < f.Tags.size(); i++) put16(out + 1 + 2 * i, f.Tags[i].VID);
}

void appendVLAN(std::string& out, const uint8_t* packed) {
  if (packed[0] == 0) {
    out += "untagged";
    return;
  }
  for (size_t i = 0; i < packed[0]; i++) {
    if (i) out.push_back('/');
    appendPort(out, get16(packed + 1 + 2 * i));
  }
}

// The kind byte doubles as the address length, which unpackAddr relies on. An IPv4 address fills
// only four of the sixteen bytes and leaves the others as they were.
void packAddr(const util::IPAddr& a, uint8_t* out) {
  if (a.empty()) {
    out[0] = 0;
    return;
  }
  if (a.IsV4()) {
    auto v4 = a.V4();
    out[0] = 4;
    std::memcpy(out + 1, v4.data(), 4);
    return;
  }
  out[0] = 16;
  std::memcpy(out + 1, a.b.data(), 16);
}

util::IPAddr unpackAddr(const uint8_t* packed) {
  uint8_t n = packed[0];
  // Kind 0 and any other value give an empty address, which the texts show as "?".
  if (n != 4 && n != 16) return {};
  return util::IPAddr::From({packed + 1, n});
}

VLANLabel VLANLabel::Of(const decode::Frame& f) {
  VLANLabel k;
  packVLAN(f, k.b.data());
  return k;
}

std::string VLANLabel::Text() const {
  std::string s;
  appendVLAN(s, b.data());
  return s;
}

// Reads what Text writes. On false, out may already hold some tag numbers under a count of 0, so
// it must not be used.
bool VLANLabel::Parse(std::string_view text, VLANLabel& out) {
  out = VLANLabel{};
  if (text == "untagged") return true;
  uint8_t n = 0;
  while (true) {
    size_t slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    // Refusing leading zeros leaves one spelling per label: "0" passes, "010" does not. The empty
    // part check also rejects "" and "10/", and the count check keeps put16 inside the label.
    if (part.empty() || (part.size() > 1 && part[0] == '0') || n == decode::kMaxTags) return false;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // Without the range check 70000 would be cut to 4464 and name another VLAN.
    if (ec != std::errc() || end != part.data() + part.size() || v > 0xFFFF) return false;
    put16(out.b.data() + 1 + 2 * n, uint16_t(v));
    n++;
    if (slash == std::string_view::npos) break;
    text = text.substr(slash + 1);
  }
  out.b[0] = n;
  return true;
}

DirKey DirKey::Of(const decode::Frame& f) {
  DirKey k;
  packVLAN(f, k.b.data());
  // hostPort writes "?" without an address, whatever the port: keep the
  // port out of the key then, so that equal texts stay equal keys.
  packAddr(f.SrcIP, k.b.data() + kDirSrc);
  if (!f.SrcIP.empty()) put16(k.b.data() + kDirSport, f.SrcPort);
  packAddr(f.DstIP, k.b.data() + kDirDst);
  if (!f.DstIP.empty()) put16(k.b.data() + kDirDport, f.DstPort);
  return k;
}

// The VLAN label stays in place, so only frames answering under the same tags match the reversed
// key.
DirKey DirKey::Reverse() const {
  DirKey r;
  std::memcpy(r.b.data(), b.data(), kVLANBytes);
  std::memcpy(r.b.data() + kDirSrc, b.data() + kDirDst, kAddrBytes + 2);
  std::memcpy(r.b.data() + kDirDst, b.data() + kDirSrc, kAddrBytes + 2);
  return r;
}

std::string DirKey::Text() const {
  std::string s;
  appendVLAN(s, b.data());
  s.push_back('|');
  appendHostPort(s, unpackAddr(b.data() + kDirSrc), get16(b.data() + kDirSport));
  s.push_back('>');
  appendHostPort(s, unpackAddr(b.data() + kDirDst), get16(b.data() + kDirDport));
  return s;
}

VLANLabel DirKey::VLAN() const { return vlanOf(b.data()); }

std::string DirKey::VLANText() const { return VLAN().Text(); }

util::IPAddr DirKey::Src() const { return unpackAddr(b.data() + kDirSrc); }
util::IPAddr DirKey::Dst() const { return unpackAddr(b.data() + kDirDst); }
uint16_t DirKey::SrcPort() const { return get16(b.data() + kDirSport); }
uint16_t DirKey::DstPort() const { return get16(b.data() + kDirDport); }

std::string_view protoText(ProtoName p) {
  // Indexed by the enum's value, so the names must stand in the order of the ProtoName
  // enumerators.
  static constexpr std::string_view names[] = {"arp",    "mpls", "icmp", "tcp",  "udp",
                                               "icmpv6", "ipv4", "ipv6", "lldp", "other"};
  size_t i = size_t(p);
  return i < std::size(names) ? names[i] : "other";
}

// The order of the tests decides: a labelled frame counts as mpls only when no IP header was
// decoded inside it, otherwise its IP protocol names it. An unlisted protocol falls back to the IP
// version, so protocol 89 over version 6 is ipv6.
ProtoName protoOf(const decode::Frame& f) {
  if (f.EtherType == util::kEtherARP) return ProtoName::arp;
  bool ip = f.IPVersion != 0;
  if (!f.Labels.empty() && !ip) return ProtoName::mpls;
  if (ip) {
    switch (f.Proto) {
      case util::kProtoICMP:
        return ProtoName::icmp;
      case util::kProtoTCP:
        return ProtoName::tcp;
      case util::kProtoUDP:
        return ProtoName::udp;
      case util::kProtoICMPv6:
        return ProtoName::icmpv6;
    }
    return f.IPVersion == 6 ? ProtoName::ipv6 : ProtoName::ipv4;
  }
  if (f.EtherType == util::kEtherLLDP) return ProtoName::lldp;
  return ProtoName::other;
}

FlowKey FlowKey::Of(const decode::Frame& f, ProtoName proto) {
  bool srcSecond;
  return Of(f, proto, srcSecond);
}

FlowKey FlowKey::Of(const decode::Frame& f, ProtoName proto, bool& srcSecond) {
  FlowKey k;
  Into(f, proto, srcSecond, k);
  return k;
}

// k must arrive zeroed: bytes left behind an IPv4 address or a MAC would take part in the
// comparison of the ends and could change their order.
void FlowKey::Into(const decode::Frame& f, ProtoName proto, bool& srcSecond, FlowKey& k) {
  uint8_t* p = k.b.data();
  packVLAN(f, p);
  p[kFlowProto] = uint8_t(proto);
  packEnd(f.SrcIP, f.SrcPort, f.SrcMAC, p + kFlowA);
  packEnd(f.DstIP, f.DstPort, f.DstMAC, p + kFlowB);
  // The two directions of a conversation share one key.
  srcSecond = bytesAfter<kEndBytes>(p + kFlowA, p + kFlowB);
  if (srcSecond) {
    uint8_t tmp[kEndBytes];
    std::memcpy(tmp, p + kFlowA, kEndBytes);
    std::memcpy(p + kFlowA, p + kFlowB, kEndBytes);
    std::memcpy(p + kFlowB, tmp, kEndBytes);
  }
}

VLANLabel FlowKey::VLAN() const { return vlanOf(b.data()); }

std::string FlowKey::VLANText() const { return VLAN().Text(); }

ProtoName FlowKey::Proto() const { return ProtoName(b[kFlowProto]); }

std::pair<std::string, std::string> FlowKey::Ends() const {
  std::string x, y;
  appendEnd(x, b.data() + kFlowA);
  appendEnd(y, b.data() + kFlowB);
  if (y < x) std::swap(x, y);
  return {std::move(x), std::move(y)};
}

std::string FlowKey::Text() const {
  auto [lo, hi] = Ends();
  std::string s;
  appendVLAN(s, b.data());
  s.push_back('|');
  s += protoText(Proto());
  s.push_back('|');
  s += lo;
  s.push_back('|');
  s += hi;
  return s;
}

// Keys the sender only, by address if it has one, else by MAC. On false the key in out must be
// ignored, since its kind 0 would make HasIP answer true.
bool HostKey::Of(const decode::Frame& f, HostKey& out) {
  out = HostKey{};
  uint8_t* p = out.b.data();
  if (!f.SrcIP.empty()) {
    packVLAN(f, p);
    p[kHostKind] = 0;
    packAddr(f.SrcIP, p + kHostAddr);
    return true;
  }
  if (!f.SrcMAC.empty()) {
    packVLAN(f, p);
    p[kHostKind] = 1;
    std::memcpy(p + kHostAddr, f.SrcMAC.b.data(), 6);
    return true;
  }
  return false;
}

VLANLabel HostKey::VLAN() const { return vlanOf(b.data()); }

std::string HostKey::VLANText() const { return VLAN().Text(); }

bool HostKey::HasIP() const { return b[kHostKind] == 0; }

std::string HostKey::IPText() const {
  if (!HasIP()) return {};
  return util::IPString(unpackAddr(b.data() + kHostAddr));
}

std::string HostKey::MACText() const {
  if (HasIP()) return {};
  std::string s;
  appendMAC(s, b.data() + kHostAddr);
  return s;
}

// The "mac" field keeps the two kinds apart, as in "untagged|mac|02:00:00:00:00:01".
std::string HostKey::Text() const {
  std::string s;
  appendVLAN(s, b.data());
  if (HasIP()) {
    s.push_back('|');
    util::AppendIP(s, unpackAddr(b.data() + kHostAddr));
  } else {
    s += "|mac|";
    appendMAC(s, b.data() + kHostAddr);
  }
  return s;
}

}  // namespace tarnwick::analyze
