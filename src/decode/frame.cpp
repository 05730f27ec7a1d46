#include "decode/frame.hpp"

#include <charconv>

#include "decode/parse.hpp"

namespace tarnwick::decode {

void decodeLink(Bytes data, uint16_t link, Frame& f) {
  switch (link) {
    case util::kLinkNull:
      parseLoopback(data, f);
      return;
    case util::kLinkEthernet:
      parseEther(data, f);
      return;
    case util::kLinkSLIP:
      parseSLIP(data, f);
      return;
    case util::kLinkPPP:
      parsePPP(data, f);
      return;
    case util::kLinkPPPHDLC:
      parsePPPHDLC(data, f);
      return;
    case util::kLinkCiscoHDLC:
      parseCiscoHDLC(data, f);
      return;
    case util::kLinkFrameRelay:
      parseFrameRelay(data, f);
      return;
    case util::kLinkRawBSD:
    case util::kLinkRaw:
    case util::kLinkIPv4:
    case util::kLinkIPv6:
      parseRawIP(data, f);
      return;
    case util::kLinkIEEE80211:
      parse80211(data, f);
      return;
    case util::kLinkSLL:
      parseSLL(data, f);
      return;
    case util::kLinkRadiotap:
      parseRadiotap(data, f);
      return;
    case util::kLinkNFLOG:
      parseNFLOG(data, f);
      return;
    case util::kLinkIPoIB:
      parseIPoIB(data, f);
      return;
    case util::kLinkPKTAP:
      parsePKTAP(data, f, false);
      return;
    case util::kLinkPKTAPDarwin:
      parsePKTAP(data, f, true);
      return;
    case util::kLinkSLL2:
      parseSLL2(data, f);
      return;
    default:
      f.Skipped = true;
      f.Notes.push_back(kNoteUnsupportedLink);
  }
}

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

void DecodeInto(const pcapio::Packet& p, std::string_view decap, Frame& f) {
  f = Frame{};
  f.Link = p.Link;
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
  if (inner) {
    f.Link = inner->innerLink;
    f.Tunnel = tunnel;
    f.MirrorVLAN = inner->mirrorVLAN;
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
