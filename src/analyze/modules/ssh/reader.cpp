#include "analyze/modules/ssh/reader.hpp"

#include <algorithm>

namespace tarnwick::analyze::ssh {

namespace {

// How far ahead of the bytes read a segment of the same stream can be: a
// generous receive window.
constexpr int32_t kWindow = 1 << 24;

// A KEXINIT fits in the buffer, so this only bounds lists of empty names.
constexpr size_t kMaxNames = 512;

void splitNames(util::Bytes list, std::vector<std::string>& out) {
  std::string_view rest = util::asText(list);
  while (!rest.empty() && out.size() < kMaxNames) {
    size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    if (!name.empty()) out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// The line as text for a report: control characters (a terminal escape in a
// crafted banner) become '?'.
std::string printable(util::Bytes line) {
  std::string s(util::asText(line.first(std::min(line.size(), kMaxBanner))));
  for (char& ch : s)
    if (uint8_t(ch) < 0x20 || uint8_t(ch) == 0x7f) ch = '?';
  return s;
}

constexpr size_t npos = size_t(-1);
// Packet length, padding length and message type.
constexpr size_t kPacketHead = 6;

// Where a KEXINIT packet begins in b at an offset from from up to (not
// including) before, or npos.  Text lines hold no NUL or 0x14 bytes, so
// this does not fire inside a line.
size_t kexInitAt(util::Bytes b, size_t from, size_t before) {
  before = std::min(before, b.size() < kPacketHead ? 0 : b.size() - kPacketHead + 1);
  for (size_t i = from; i < before; i++) {
    if (b[i] != 0) continue;
    uint32_t length = util::be32(b, i);
    if (length >= 12 && length <= kMaxPacket && b[i + 4] >= 4 && b[i + 4] < length && b[i + 5] == kMsgKexInit)
      return i;
  }
  return npos;
}

bool startsSSH(util::Bytes line) { return line.size() >= 4 && util::asText(line.first(4)) == "SSH-"; }

}  // namespace

bool readNameLists(util::Bytes lists, KexInit& out) {
  util::Cursor c(lists);
  KexInit k;
  std::vector<std::string>* targets[] = {&k.kex, &k.host, &k.ciphers};
  int n = 0;
  // kex, host key, the two cipher lists: the fourth is read only so that an
  // overrun there drops the message too.
  for (int i = 0; i < 4 && c.remaining() >= 4; i++, n++) {
    util::Bytes list;
    if (!c.vec32(list)) return false;
    if (i < 3) splitNames(list, *targets[i]);
  }
  if (n == 0) return false;
  out = std::move(k);
  return true;
}

bool hasName(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void sshSide::segment(uint32_t seq, util::Bytes payload) {
  have = true;
  if (payload.empty()) return;
  if (stopped) {
    // Nothing more is read, but where the stream has got to still tells a
    // later connection on the same ports from this one.
    if (seqSet_ && int32_t(seq - next_) >= 0 && int32_t(seq - next_) <= kWindow)
      next_ = seq + uint32_t(payload.size());
    return;
  }
  if (!seqSet_) {
    seqSet_ = true;
    start_ = next_ = seq;
  }
  if (int32_t(seq - next_) > 0) {
    bool already = std::any_of(held_.begin(), held_.end(), [&](const auto& h) { return h.first == seq; });
    if (!already && held_.size() < kMaxHeld && payload.size() <= kMaxBuffer - heldBytes_) {
      held_.emplace_back(seq, std::vector<uint8_t>(payload.begin(), payload.end()));
      heldBytes_ += payload.size();
    }
    return;
  }
  uint32_t behind = next_ - seq;
  if (behind >= payload.size()) return;
  util::Bytes fresh = payload.subspan(behind);
  next_ += uint32_t(fresh.size());
  feed(fresh);
  drainHeld();
}

bool sshSide::outside(uint32_t seq) const {
  return seqSet_ && (int32_t(seq - start_) < 0 || int32_t(seq - next_) > kWindow);
}

void sshSide::drainHeld() {
  bool progress = true;
  while (progress && !stopped && !held_.empty()) {
    progress = false;
    for (size_t i = 0; i < held_.size(); i++) {
      if (int32_t(held_[i].first - next_) > 0) continue;
      auto [seq, bytes] = std::move(held_[i]);
      held_.erase(held_.begin() + ptrdiff_t(i));
      heldBytes_ -= bytes.size();
      uint32_t behind = next_ - seq;
      if (behind < bytes.size()) {
        util::Bytes fresh = util::Bytes(bytes).subspan(behind);
        next_ += uint32_t(fresh.size());
        feed(fresh);
      }
      progress = true;
      break;
    }
  }
}

void sshSide::feed(util::Bytes data) {
  have = true;
  // A payload larger than the buffer (a capture of coalesced segments) is
  // read in pieces: each piece is parsed, which frees the room for the next.
  while (!data.empty() && !stopped) {
    if (skip_ > 0) {
      size_t n = std::min(skip_, data.size());
      skip_ -= n;
      data = data.subspan(n);
      continue;
    }
    size_t room = kMaxBuffer - buf_.size();
    if (room == 0) {
      stop();
      return;
    }
    size_t n = std::min(room, data.size());
    buf_.insert(buf_.end(), data.begin(), data.begin() + ptrdiff_t(n));
    data = data.subspan(n);
    parse();
  }
}

void sshSide::stop() {
  stopped = true;
  std::vector<uint8_t>().swap(buf_);
  held_.clear();
  heldBytes_ = 0;
  skip_ = 0;
}

void sshSide::parse() {
  if (dropLine_) {
    util::Bytes all(buf_);
    size_t lf = size_t(std::find(all.begin(), all.end(), uint8_t('\n')) - all.begin());
    size_t kex = kexInitAt(all, 0, lf);
    size_t n;
    if (kex != npos) {
      n = kex;  // the line never ended: the packets began
    } else if (lf < all.size()) {
      n = lf + 1;
    } else {
      // The whole buffer is line, but for the few bytes that may be the
      // start of a packet header cut by the segment's end.
      n = all.size() - std::min(all.size(), kPacketHead - 1);
    }
    bool ended = kex != npos || lf < all.size();
    if (!bannerDone) {
      preBanner_ += n;
      // No identification line in sight: read what follows as packets.
      if (preBanner_ > kMaxPreBanner) {
        if (!ended) n = all.size();
        bannerDone = ended = true;
      }
      if (kex != npos) bannerDone = true;
    }
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(n));
    if (!ended) return;
    dropLine_ = false;
  }
  if (!bannerDone && !parseBanner()) return;
  parsePackets();
}

void sshSide::takeLine(util::Bytes line) {
  size_t taken = line.size() + 1;
  while (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
  if (startsSSH(line)) {
    banner = printable(line);
    bannerDone = true;
  } else {
    // Lines before the identification line (RFC 4253 section 4.2).
    preBanner_ += taken;
    if (preBanner_ > kMaxPreBanner) bannerDone = true;
  }
}

// True once the banner step is over.
bool sshSide::parseBanner() {
  while (!bannerDone) {
    util::Bytes all(buf_);
    // The identification line was not seen (it went by before the capture,
    // or before the connection was known) and the side is already sending
    // its KEXINIT: a text line never starts like one.
    if (kexInitAt(all, 0, 1) == 0) {
      bannerDone = true;
      break;
    }
    size_t lf = size_t(std::find(all.begin(), all.end(), uint8_t('\n')) - all.begin());
    // A line that ends without a line feed where the packets begin.
    if (size_t kex = kexInitAt(all, 1, lf); kex != npos) {
      takeLine(all.first(kex));
      buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(kex));
      bannerDone = true;
      break;
    }
    if (lf == all.size()) {
      if (buf_.size() <= kMaxBanner) return false;
      // A line longer than any identification line.  An identification
      // line keeps its first 255 bytes; any other line is skipped.  Either
      // way the rest of the line is dropped as it arrives.
      size_t n = buf_.size() - (kPacketHead - 1);
      if (startsSSH(all)) {
        banner = printable(all);
        bannerDone = true;
      } else {
        preBanner_ += n;
      }
      buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(n));
      dropLine_ = true;
      if (!bannerDone && preBanner_ > kMaxPreBanner) {
        bannerDone = true;
        dropLine_ = false;
        buf_.clear();
      }
      return false;
    }
    takeLine(all.first(lf));
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(lf + 1));
  }
  return true;
}

void sshSide::parsePackets() {
  size_t at = 0;
  while (!stopped && buf_.size() - at >= 6) {
    util::Bytes rest = util::Bytes(buf_).subspan(at);
    uint32_t length = util::be32(rest);
    if (length == 0 || length > kMaxPacket) {
      stop();
      return;
    }
    if (length > rest.size() - 4) {
      // A packet that cannot fit in the buffer is passed over unread.
      if (length > kMaxBuffer - 4) {
        skip_ = length - (rest.size() - 4);
        at = buf_.size();
      }
      break;
    }
    util::Bytes packet = rest.subspan(4, length);
    at += 4 + size_t(length);
    uint8_t padding = packet[0];
    if (padding >= length || padding < 4) continue;
    util::Bytes payload = packet.subspan(1, length - padding - 1);
    if (payload.empty()) continue;
    if (payload[0] == kMsgNewKeys) {
      newKeys = true;
      stop();
      return;
    }
    // Type and 16-byte cookie, then the name-lists.
    if (payload[0] == kMsgKexInit && payload.size() > 17) {
      KexInit k;
      if (readNameLists(payload.subspan(17), k)) {
        lists = std::move(k);
        kexSeen = true;
      }
    }
  }
  if (!stopped) buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(std::min(at, buf_.size())));
}

}  // namespace tarnwick::analyze::ssh
