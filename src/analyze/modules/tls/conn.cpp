#include "analyze/modules/tls/conn.hpp"

#include <algorithm>

namespace tarnwick::analyze {

namespace {

constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kHandshake = 22;
constexpr uint16_t kTLS13 = 0x0304;

bool reserveIn(std::vector<uint8_t>& v, size_t n, tlsBudget& b) {
  if (v.capacity() >= n) return true;
  size_t grow = n - v.capacity();
  if (grow > b.limit - std::min(b.used, b.limit)) {
    b.refused = true;
    return false;
  }
  b.used += grow;
  v.reserve(n);
  return true;
}

void freeIn(std::vector<uint8_t>& v, tlsBudget& b) {
  b.used -= std::min(b.used, v.capacity());
  std::vector<uint8_t>().swap(v);
}

void discardMessage(tlsConn& c, tlsBudget& b) {
  c.hsHeadLen = 0;
  c.hsSkip = 0;
  freeIn(c.hsBuf, b);
}

void readServerKeyExchange(util::Bytes body, tlsConn& c) {
  // Only a DHE exchange starts with the prime; RSA-export and PSK bodies
  // start with other 16-bit vectors.
  if (c.serverH.have && !dhPrimeSuite(c.serverH.selected)) return;
  if (body.size() < 4) return;
  uint16_t l = util::be16(body);
  if (l >= 64 && l <= 512 && body.size() - 2 >= l) c.dhBits = 8 * l;
}

void handleMessage(uint8_t type, util::Bytes body, tlsConn& c, bool fromClient, util::Time ts) {
  tlsHello& target = fromClient ? c.clientH : c.serverH;
  switch (type) {
    case kHSClientHello: {
      int& n = c.clientHellos[fromClient ? 0 : 1];
      // A HelloRetryRequest gives a second ClientHello; more are repeats.
      parseClientHello(body, target, n < 2);
      if (n < 2) n++;
      if (target.ech) c.ech = true;
      break;
    }
    case kHSServerHello:
      parseServerHello(body, target);
      break;
    case kHSCertificate:
      c.sawCert = true;
      // In mutual TLS the client sends a certificate too; the findings are
      // about the server's.
      if (!fromClient && c.certs.empty() && c.certTries < kMaxCertTries) {
        c.certTries++;
        c.certs = parseCerts(body, ts);
      }
      break;
    case kHSServerKeyExchange:
      readServerKeyExchange(body, c);
      break;
    default:
      break;
  }
}

void desync(tlsDir& d, tlsBudget& b) {
  dropCarry(d, b);
  d.skip = 0;
  d.synced = false;
}

// A complete record.
void handleRecord(uint8_t type, util::Bytes body, tlsConn& c, bool fromClient, util::Time ts, tlsDir& d,
                  tlsBudget& b) {
  if (type == kChangeCipherSpec) {
    // Up to TLS 1.2 what follows is protected.  TLS 1.3 sends a dummy
    // ChangeCipherSpec for middleboxes, even before a second ClientHello
    // that is still plaintext; a client that sends one before any
    // ServerHello is seen is taken as that case.
    bool tls13 = c.serverH.have && c.serverH.selectedVer == kTLS13;
    if (!tls13 && (c.serverH.have || !fromClient)) d.encrypted = true;
    return;
  }
  if (type == kHandshake && !d.encrypted) flushHS(body, c, fromClient, ts, b);
}

}  // namespace

bool looksLikeRecord(util::Bytes b) {
  if (b.empty() || b[0] < 20 || b[0] > 23) return false;
  if (b.size() >= 2 && b[1] != 3) return false;
  if (b.size() >= 3 && b[2] > 4) return false;  // SSL 3.0 to TLS 1.3
  if (b.size() >= 5 && util::be16(b, 3) > kMaxTLSCipherRecord) return false;
  return true;
}

void dropCarry(tlsDir& d, tlsBudget& b) {
  d.headLen = 0;
  freeIn(d.rec, b);
}

void loseBytes(tlsConn& c, bool fromClient, tlsDir& d, tlsBudget& b) {
  desync(d, b);
  if (c.hsSet && c.hsFromClient == fromClient) discardMessage(c, b);
}

void restartDir(tlsDir& d, tlsBudget& b) {
  dropCarry(d, b);
  d = tlsDir{};
}

void releaseConn(tlsConn& c, tlsBudget& b) {
  for (auto& d : c.dirs) dropCarry(d, b);
  discardMessage(c, b);
}

void flushHS(util::Bytes in, tlsConn& c, bool fromClient, util::Time ts, tlsBudget& b) {
  if (!c.hsSet || fromClient != c.hsFromClient) {
    // A partial message of the other direction can never be completed by
    // these bytes.
    discardMessage(c, b);
    c.hsFromClient = fromClient;
    c.hsSet = true;
  }
  while (!in.empty()) {
    if (c.hsSkip > 0) {
      size_t n = std::min<size_t>(c.hsSkip, in.size());
      c.hsSkip -= uint32_t(n);
      in = in.subspan(n);
      continue;
    }
    if (c.hsHeadLen > 0) {
      while (c.hsHeadLen < 4 && !in.empty()) {
        c.hsHead[c.hsHeadLen++] = in[0];
        in = in.subspan(1);
      }
      if (c.hsHeadLen < 4) return;
      uint32_t len = util::be24(c.hsHead, 1);
      size_t have = c.hsBuf.size();
      if (len > kMaxHandshake || !reserveIn(c.hsBuf, len, b)) {
        uint32_t rest = len - uint32_t(std::min<size_t>(have, len));
        discardMessage(c, b);
        c.hsSkip = rest;
        continue;
      }
      size_t n = std::min<size_t>(len - have, in.size());
      c.hsBuf.insert(c.hsBuf.end(), in.begin(), in.begin() + n);
      in = in.subspan(n);
      if (c.hsBuf.size() < len) return;
      uint8_t type = c.hsHead[0];
      handleMessage(type, c.hsBuf, c, fromClient, ts);
      discardMessage(c, b);
      continue;
    }
    // No partial message: whole messages are read where they lie.
    if (in.size() < 4) {
      for (uint8_t x : in) c.hsHead[c.hsHeadLen++] = x;
      return;
    }
    uint8_t type = in[0];
    uint32_t len = util::be24(in, 1);
    in = in.subspan(4);
    if (len > kMaxHandshake) {
      c.hsSkip = len;
      continue;
    }
    if (in.size() >= len) {
      handleMessage(type, in.first(len), c, fromClient, ts);
      in = in.subspan(len);
      continue;
    }
    if (!reserveIn(c.hsBuf, len, b)) {
      c.hsSkip = len;
      continue;
    }
    c.hsHead[0] = type;
    c.hsHead[1] = uint8_t(len >> 16);
    c.hsHead[2] = uint8_t(len >> 8);
    c.hsHead[3] = uint8_t(len);
    c.hsHeadLen = 4;
    c.hsBuf.assign(in.begin(), in.end());
    return;
  }
}

void parseTLSRecords(util::Bytes in, tlsConn& c, bool fromClient, util::Time ts, tlsDir& d, tlsBudget& b) {
  if (!d.synced) {
    // Out of step: only a segment that starts with a record brings the
    // stream back.
    if (!looksLikeRecord(in)) return;
    d.synced = true;
  }
  if (d.skip > 0) {
    size_t n = std::min<size_t>(d.skip, in.size());
    d.skip -= uint32_t(n);
    in = in.subspan(n);
  }
  if (d.headLen > 0) {
    while (d.headLen < 5 && !in.empty()) {
      d.head[d.headLen++] = in[0];
      in = in.subspan(1);
    }
    if (d.headLen < 5) {
      if (!looksLikeRecord({d.head, d.headLen})) desync(d, b);
      return;
    }
    util::Bytes head(d.head, 5);
    if (!looksLikeRecord(head)) {
      desync(d, b);
      return;
    }
    uint8_t type = d.head[0];
    size_t len = util::be16(head, 3);
    if (type != kHandshake || d.encrypted) {
      // Only a header was carried; the body is passed over.  What a
      // ChangeCipherSpec means does not depend on its body.
      if (type == kChangeCipherSpec) handleRecord(type, {}, c, fromClient, ts, d, b);
      d.headLen = 0;
      size_t n = std::min(len, in.size());
      d.skip = uint32_t(len - n);
      in = in.subspan(n);
    } else if (len > kMaxTLSRecord || !reserveIn(d.rec, len, b)) {
      desync(d, b);
      return;
    } else {
      size_t n = std::min(len - d.rec.size(), in.size());
      d.rec.insert(d.rec.end(), in.begin(), in.begin() + n);
      in = in.subspan(n);
      if (d.rec.size() < len) return;
      handleRecord(type, d.rec, c, fromClient, ts, d, b);
      dropCarry(d, b);
    }
  }
  while (!in.empty()) {
    if (!looksLikeRecord(in)) {
      desync(d, b);
      return;
    }
    if (in.size() < 5) {
      for (uint8_t x : in) d.head[d.headLen++] = x;
      return;
    }
    uint8_t type = in[0];
    size_t len = util::be16(in, 3);
    bool plaintextHandshake = type == kHandshake && !d.encrypted;
    if (plaintextHandshake && len > kMaxTLSRecord) {
      desync(d, b);
      return;
    }
    if (in.size() - 5 >= len) {
      handleRecord(type, in.subspan(5, len), c, fromClient, ts, d, b);
      in = in.subspan(5 + len);
      continue;
    }
    // The record runs on into the next segment.
    if (plaintextHandshake) {
      if (!reserveIn(d.rec, len, b)) {
        desync(d, b);
        return;
      }
      std::copy_n(in.begin(), 5, d.head);
      d.headLen = 5;
      d.rec.assign(in.begin() + 5, in.end());
    } else {
      if (type == kChangeCipherSpec) handleRecord(type, {}, c, fromClient, ts, d, b);
      d.skip = uint32_t(len - (in.size() - 5));
    }
    return;
  }
}

bool dhPrimeSuite(uint16_t s) {
  // IANA "TLS Cipher Suites": the DHE_DSS, DHE_RSA and DH_anon suites.
  static constexpr uint16_t kSuites[] = {
      0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x0032, 0x0033,
      0x0034, 0x0038, 0x0039, 0x003A, 0x0040, 0x0044, 0x0045, 0x0046, 0x0067, 0x006A, 0x006B, 0x006C, 0x006D,
      0x0087, 0x0088, 0x0089, 0x0099, 0x009A, 0x009B, 0x009E, 0x009F, 0x00A2, 0x00A3, 0x00A6, 0x00A7, 0x00BD,
      0x00BE, 0x00BF, 0x00C3, 0x00C4, 0x00C5, 0xC042, 0xC043, 0xC044, 0xC045, 0xC046, 0xC047, 0xC052, 0xC053,
      0xC056, 0xC057, 0xC05A, 0xC05B, 0xC07C, 0xC07D, 0xC080, 0xC081, 0xC084, 0xC085, 0xC09E, 0xC09F, 0xC0A2,
      0xC0A3, 0xCCAA,
  };
  return std::binary_search(std::begin(kSuites), std::end(kSuites), s);
}

}  // namespace tarnwick::analyze
