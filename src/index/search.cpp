/*
 * Answers queries about the packets of a capture, from its index when that can be used and from
 * the capture otherwise, and renders the records found as JSON. ParseIPQuery and ParseFlowQuery
 * bring query text into the form that Match compares with a record, and both search paths,
 * FindIndexed and ScanStats, decide by Match. findRecs joins the two: index first, then a scan or
 * a freshly built index. The counts of a Trace are only added to, so findRecs resets it between
 * attempts.
 */
#include <algorithm>
#include <charconv>
#include <vector>

#include "decode/frame.hpp"
#include "index/file.hpp"
#include "index/index.hpp"
#include "util/json_writer.hpp"

namespace tarnwick::index {
namespace {

// On a mismatch s stays as it was; an empty prefix succeeds and consumes nothing, which lets
// flowIs handle a record without an address.
bool eat(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool eatPort(std::string_view& s, uint16_t port) {
  // A port has at most five digits, so the conversion cannot run out of room.
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, port);
  return eat(s, std::string_view(buf, static_cast<size_t>(end - buf)));
}

// flow == a + ":" + ap + "-" + b + ":" + bp, without building the text.
bool flowIs(std::string_view flow, std::string_view a, uint16_t ap, std::string_view b, uint16_t bp) {
  // The separators make prefix matching exact: port 80 eats the start of "8080-", but the "-"
  // expected next then fails. The last port has no separator after it, hence the check that
  // nothing is left.
  return eat(flow, a) && eat(flow, ":") && eatPort(flow, ap) && eat(flow, "-") && eat(flow, b) && eat(flow, ":") &&
         eatPort(flow, bp) && flow.empty();
}

// Records are read in slices of this many bytes, so that a search that
// reaches its limit early reads little more than it needs.
constexpr size_t kSlice = 256 * 1024;

void writeRec(util::JSONWriter& w, const Rec& r) {
  w.BeginObject();
  w.Field("number", static_cast<unsigned long long>(r.Number));
  w.Field("offset", static_cast<long long>(r.Offset));
  w.Field("time", util::RFC3339Nano(r.TS));
  // Empty addresses and zero ports or protocols are left out of the object, so a reader must not
  // expect these keys.
  if (!r.Src.empty()) w.Field("src", r.Src);
  if (!r.Dst.empty()) w.Field("dst", r.Dst);
  if (r.Sport != 0) w.Field("src_port", static_cast<unsigned>(r.Sport));
  if (r.Dport != 0) w.Field("dst_port", static_cast<unsigned>(r.Dport));
  if (r.Proto != 0) w.Field("proto", static_cast<unsigned>(r.Proto));
  w.EndObject();
}

// The address as 16 bytes, IPv4 in its mapped form.
util::IPAddr wide(const util::IPAddr& a) {
  if (a.len != 4) return a;
  uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::copy(a.b.begin(), a.b.begin() + 4, b + 12);
  return util::IPAddr::From(b);
}

// Both sides are compared in the 16-byte form, so net must already have gone through wide() and
// bits must count from its first byte. With 0 bits, whatever parses as an address matches.
bool inNet(std::string_view text, const util::IPAddr& net, int bits) {
  util::IPAddr a;
  if (text.empty() || !util::ParseIP(text, a)) return false;
  a = wide(a);
  for (int i = 0; i < bits; i += 8) {
    int n = std::min(8, bits - i);
    uint8_t mask = uint8_t(0xff << (8 - n));
    if ((a.b[size_t(i / 8)] & mask) != (net.b[size_t(i / 8)] & mask)) return false;
  }
  return true;
}

bool parsePort(std::string_view s, uint16_t& out) {
  // Five digits keep v at 99999 or less, so the sum cannot overflow before the range check;
  // leading zeros pass.
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return false;
  out = uint16_t(v);
  return true;
}

// One side of a flow: "[v6]:port", "addr:port" (the port after the last
// colon) or ":port" for no address; the address in its standard text.
bool parseEndpoint(std::string_view s, std::string& addr, uint16_t& port) {
  std::string_view a, p;
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    // For "[::1]:80" close is 4, giving "::1" and "80".
    a = s.substr(1, close - 1);
    p = s.substr(close + 2);
    if (a.find(':') == std::string_view::npos) return false;  // brackets are for IPv6
  } else {
    // The last colon splits even an unbracketed IPv6 address: "fe80::1:80" is fe80::1 with port
    // 80.
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    a = s.substr(0, colon);
    p = s.substr(colon + 1);
  }
  if (!parsePort(p, port)) return false;
  addr.clear();
  if (a.empty()) return true;
  util::IPAddr ip;
  if (!util::ParseIP(a, ip)) return false;
  addr = util::IPString(ip);
  return true;
}

}  // namespace

// Fills either q.IP, for a single address, or q.Net and q.NetBits; the other form is not cleared,
// and Match applies both if both are set.
bool ParseIPQuery(std::string_view text, Query& q) {
  size_t slash = text.find('/');
  util::IPAddr a;
  if (!util::ParseIP(text.substr(0, slash), a)) return false;
  if (slash == std::string_view::npos) {
    q.IP = util::IPString(a);
    return true;
  }
  std::string_view b = text.substr(slash + 1);
  uint16_t bits = 0;
  const unsigned most = a.len == 4 ? 32 : 128;
  if (!parsePort(b, bits) || bits > most) return false;
  q.Net = wide(a);
  q.NetBits = int(bits) + (a.len == 4 ? 96 : 0);
  return true;
}

bool ParseFlowQuery(std::string_view text, Query& q) {
  size_t dash = text.find('-');
  if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
  std::string a, b;
  uint16_t ap = 0, bp = 0;
  if (!parseEndpoint(text.substr(0, dash), a, ap) || !parseEndpoint(text.substr(dash + 1), b, bp)) return false;
  // Written without brackets, as flowIs compares it. An end given without an address matches only
  // a record that has none there; it is no wildcard.
  q.Flow = a + ":" + std::to_string(ap) + "-" + b + ":" + std::to_string(bp);
  return true;
}

// Brackets keep the port apart from the colons of an IPv6 address: "::1" and 443 give "[::1]:443",
// which parseEndpoint reads back.
std::string HostPortText(std::string_view addr, uint16_t port) {
  std::string out;
  if (addr.find(':') != std::string_view::npos) {
    out += '[';
    out += addr;
    out += ']';
  } else {
    out += addr;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

// The filters that are set must all hold. Zero or empty switches a filter off, except for NetBits,
// where 0 is a real prefix length and a negative value means off. Both time bounds are inclusive,
// and address, network and port may match at either end.
bool Match(const Rec& r, const Query& q) {
  if (q.Packet != 0 && r.Number != q.Packet) return false;
  if (!q.From.IsZero() && r.TS < q.From) return false;
  if (!q.To.IsZero() && r.TS > q.To) return false;
  if (!q.IP.empty() && q.IP != r.Src && q.IP != r.Dst) return false;
  if (q.NetBits >= 0 && !inNet(r.Src, q.Net, q.NetBits) && !inNet(r.Dst, q.Net, q.NetBits)) return false;
  if (q.Port != 0 && q.Port != r.Sport && q.Port != r.Dport) return false;
  if (q.Proto != 0 && q.Proto != r.Proto) return false;
  // Tried in both directions, so that replies belong to the flow too.
  if (!q.Flow.empty() && !flowIs(q.Flow, r.Src, r.Sport, r.Dst, r.Dport) &&
      !flowIs(q.Flow, r.Dst, r.Dport, r.Src, r.Sport))
    return false;
  return true;
}

// Checks header, file size and capture fingerprints before reading a record, so an index that no
// longer fits its capture fails instead of answering. The partial output is filled only when the
// slice loop fails, with the matches found until then.
Result<std::vector<Rec>> FindIndexed(const std::string& indexPath, const std::string& capturePath, const Query& q,
                                     std::vector<Rec>* partial, Trace* trace) {
  Trace local;
  Trace& tr = trace ? *trace : local;
  auto f = fileHandle::openRead(indexPath);
  if (!f) return Fail(f.error());
  std::array<uint8_t, kHeaderSize> hb;
  if (auto r = f->readAt(0, hb); !r) return Fail(r.error());
  tr.indexBytes += static_cast<int64_t>(kHeaderSize);
  auto h = decodeHeader(hb);
  if (!h) return Fail(h.error());
  const int64_t s = h->RecSize;
  // A builder writes exactly this many bytes; any other size means a cut or
  // altered file whose record count cannot be believed.
  auto size = f->size();
  if (!size) return Fail(size.error());
  if (*size != static_cast<int64_t>(kHeaderSize) + s * h->Count + static_cast<int64_t>(kTrailerSize))
    return Fail(std::string(kErrFileSize));

  auto fp = fingerprintsMatch(capturePath, h->CaptureSize, h->Head, h->Tail);
  if (!fp) return Fail(fp.error());
  tr.captureBytes += fp->read;
  if (!fp->match) return Fail(std::string(kErrStale));

  std::vector<Rec> out;
  // Packet n is record n - 1, so one read is enough: with 40-byte records, packet 5 lies 160 bytes
  // after the header.
  if (q.Packet != 0) {
    if (q.Packet > h->Count) {
      tr.reachedDamage = h->Stopped;
      return out;
    }
    uint8_t buf[kRecSize6];
    if (auto r = f->readAt(static_cast<int64_t>(kHeaderSize) + s * (q.Packet - 1), {buf, static_cast<size_t>(s)}); !r)
      return Fail(r.error());
    tr.indexBytes += s;
    tr.recordsRead++;
    Rec rec;
    if (!decodeRec({buf, static_cast<size_t>(s)}, rec) || rec.Number != q.Packet) return Fail(std::string(kErrRecord));
    if (Match(rec, q)) {
      tr.matched++;
      out.push_back(std::move(rec));
    }
    return out;
  }

  const size_t limit = static_cast<size_t>(q.limit());
  // Rounded down to whole records, so none straddles two reads: 6553 records of 40 bytes, or 4096
  // of 64.
  const size_t perSlice = kSlice / static_cast<size_t>(s);
  std::vector<uint8_t> buf(perSlice * static_cast<size_t>(s));
  Rec rec;
  auto failWith = [&](Error e) -> Result<std::vector<Rec>> {
    if (partial) *partial = std::move(out);
    return Fail(std::move(e));
  };
  // With CountAll the search goes on past the limit, to count matches that are no longer kept.
  auto more = [&] { return q.CountAll || out.size() < limit; };
  // The inner loop advances k; if it stops early, more() is false and ends this loop as well.
  for (uint64_t k = 0; k < h->Count && more();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(perSlice, h->Count - k));
    const size_t bytes = n * static_cast<size_t>(s);
    if (auto r = f->readAt(static_cast<int64_t>(kHeaderSize) + s * static_cast<int64_t>(k), {buf.data(), bytes}); !r)
      return failWith(r.error());
    tr.indexBytes += static_cast<int64_t>(bytes);
    for (size_t i = 0; i < n && more(); i++, k++) {
      tr.recordsRead++;
      if (!decodeRec({buf.data() + i * static_cast<size_t>(s), static_cast<size_t>(s)}, rec))
        return failWith(Error(std::string(kErrChecksum)));
      // Record k holds frame k; a record in the wrong place is not trusted.
      if (rec.Number != k + 1) return failWith(Error(std::string(kErrRecord)));
      if (Match(rec, q)) {
        tr.matched++;
        if (out.size() < limit) out.push_back(rec);
      }
    }
  }
  // Still wanting more here means that the index ran out first, so damage in the capture may hide
  // further matches. A search that filled its limit does not depend on it.
  if (more()) tr.reachedDamage = h->Stopped;
  return out;
}

Result<std::vector<Rec>> ScanStats(const std::string& capturePath, const Query& q, Trace* trace,
                                   std::vector<std::string>* warnings) {
  auto stream = openCapture(capturePath);
  if (!stream) return Fail(stream.error());
  auto reader = pcapio::Reader::Open(capturePath, **stream);
  if (!reader) return Fail(reader.error());

  const size_t limit = static_cast<size_t>(q.limit());
  std::vector<Rec> out;
  // Counts packets without statistics entries; it decides whether a read error fails the search or
  // only ends it with a warning.
  uint64_t packets = 0;
  pcapio::Packet p;
  decode::Frame f;
  Rec rec;
  for (;;) {
    auto more = (*reader)->Next(p);
    if (!more) {
      // Where the index builder stops, so that both give the same answer.
      if (packets == 0) return Fail(more.error());
      if (warnings) warnings->push_back(pcapio::StopWarning(capturePath, packets, more.error()));
      break;
    }
    if (!*more) break;
    if (p.Stats) continue;
    packets++;
    if (trace) trace->recordsRead++;
    recOfInto(p, f, rec);
    if (Match(rec, q)) {
      if (trace) trace->matched++;
      if (out.size() < limit) out.push_back(rec);
      // Leaves before the next read, so damage beyond the last wanted packet brings no warning.
      if (out.size() >= limit && !q.CountAll) break;
    }
    // Frame numbers only grow: nothing after the wanted one can match.
    if (q.Packet != 0 && p.Number >= q.Packet) break;
  }
  if (trace) trace->captureBytes += (*reader)->Pos();
  (void)(*reader)->Close();
  (void)(*stream)->Close();
  return out;
}

Result<std::vector<Rec>> findRecs(const std::string& capturePath, bool buildIndex, const Query& q,
                                  std::vector<std::string>* warnings, uint64_t* matched) {
  const std::string indexPath = capturePath + std::string(kIndexSuffix);
  Trace tr;
  auto answer = [&](Result<std::vector<Rec>> r) {
    if (matched) *matched = tr.matched;
    return r;
  };
  auto scan = [&] {
    // Starts the counts afresh; otherwise matches already counted in the index would be counted
    // again by the scan.
    tr = {};
    return answer(ScanStats(capturePath, q, &tr, warnings));
  };
  auto found = FindIndexed(indexPath, capturePath, q, nullptr, &tr);
  // An index of a damaged capture answers until its last record; past it,
  // the capture is read to meet the damage as a scan does.
  if (found && !tr.reachedDamage) return answer(std::move(found));
  // Whatever is wrong with the index (missing, stale, damaged), the capture
  // itself still answers.
  if (found || !buildIndex) return scan();
  std::string stopped;
  auto built = BuildStream(capturePath, indexPath, &stopped);
  if (!built) {
    // Only a failure to write the index falls back to a scan; other build errors are the answer,
    // and matched is then left unset.
    if (!built.error().IsKind(kKindIndexWrite)) return Fail(built.error());
    if (warnings) warnings->push_back(built.error().text() + "; searching the capture without an index");
    return scan();
  }
  tr = {};
  found = FindIndexed(indexPath, capturePath, q, nullptr, &tr);
  // The builder's message about where it stopped is passed on only if the search got that far.
  if (found && tr.reachedDamage && warnings && !stopped.empty()) warnings->push_back(stopped);
  return answer(std::move(found));
}

std::string recJSON(const Rec& r, bool indent) {
  util::JSONWriter w(indent);
  writeRec(w, r);
  return w.take();
}

// Without records, ndjson gives an empty string and the array form gives "null", not "[]".
std::string JSON(std::span<const Rec> recs, bool ndjson) {
  std::string out;
  if (ndjson) {
    for (const Rec& r : recs) {
      out += recJSON(r, false);
      out += '\n';
    }
    return out;
  }
  if (recs.empty()) return "null\n";
  util::JSONWriter w(true);
  w.BeginArray();
  for (const Rec& r : recs) {
    writeRec(w, r);
  }
  w.EndArray();
  out = w.take();
  out += '\n';
  return out;
}

}  // namespace tarnwick::index
