/*
 * Turns a captured packet into a Frame, either by unwrapping the requested tunnel and parsing the
 * inner frame, or by decoding the packet's own link layer. VLAN tags recorded beside the packet
 * are merged last, because they depend on which tags parsing found.
 */
#include "decode/frame.hpp"

#include <charconv>

#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

// Tags that the capturing system stripped from the frame and recorded beside
// it count only when the frame itself carries none.
void takeMetaTags(const pcapio::Packet& p, Frame& f) {
  if (!f.Tags.empty()) {
    f.TagSource = "inline";
    return;
  }
  if (p.Meta.empty()) return;
  for (const pcapio::MetaTag& m : p.Meta)
    if (!f.Tags.push_back(tagOf(m.TPID, m.TCI))) break;
  f.TagSource = "metadata";
}

}  // namespace

void DecodeInto(const pcapio::Packet& p, std::string_view decap, Frame& f, Sums sums) {
  f = Frame{};
  // Must follow the reset, which would clear it, and precede parsing.
  f.SkipTCPSum = sums == Sums::SkipTCP;
  f.Link = p.Link;
  // An original length of 0 never marks the frame truncated.
  f.Truncated = p.OrigLen > 0 && p.CapLen < p.OrigLen;
  Bytes data = p.Data;

  // The frame outlives the caller's text, so Tunnel views our own constant.
  std::string_view tunnel;
  if (!decap.empty()) {
    for (std::string_view known : {kVXLAN, kGeneve, kERSPAN, kGRE})
      if (decap == known) tunnel = known;
  }

  std::optional<Inner> inner;
  if (!tunnel.empty()) {
    bool udpTunnel = tunnel == kVXLAN || tunnel == kGeneve;
    if (!udpTunnel || p.Link == util::kLinkNull || p.Link == util::kLinkEthernet)
      inner = decapTunnel(data, p.Link, tunnel);
  }
  // When unwrapping yields nothing, the outer packet is decoded as usual and Tunnel stays empty.
  if (inner) {
    f.Link = inner->innerLink;
    f.Tunnel = tunnel;
    f.MirrorVLAN = inner->mirrorVLAN;
    // VLAN 0 still earns the note; only a negative value means none was recorded.
    if (inner->mirrorVLAN >= 0) f.Notes.push_back(kNoteERSPANVLAN);
    if (!inner->direction.empty()) f.Notes.push_back(inner->direction);
    if (inner->innerLink == util::kLinkEthernet)
      parseEther(inner->bytes, f);
    else
      parseRawIP(inner->bytes, f);
  } else {
    decodeLink(data, p.Link, f);
  }
  takeMetaTags(p, f);
}

Frame Decode(const pcapio::Packet& p, std::string_view decap) {
  Frame f;
  DecodeInto(p, decap, f);
  return f;
}

void Frame::AppendVLANKey(std::string& out) const {
  if (Tags.empty()) {
    out += "untagged";
    return;
  }
  for (size_t i = 0; i < Tags.size(); i++) {
    if (i) out.push_back('/');
    // A 16-bit VID needs at most five digits (65535), so the conversion cannot overflow and ec
    // goes unchecked.
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Tags[i].VID);
    out.append(buf, end);
  }
}

std::string Frame::VLANKey() const {
  std::string s;
  AppendVLANKey(s);
  return s;
}

}  // namespace tarnwick::decode
