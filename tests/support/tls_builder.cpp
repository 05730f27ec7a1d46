/*
 * Assembles TLS bytes from the inside out and wraps them in TCP frames. Small put helpers write
 * big-endian numbers and length-prefixed vectors; the extension and message functions build on
 * them, and Handshake and Record add the outer headers. MakeCert produces real signed DER for
 * CertificateMsg, while randoms and key shares are fixed patterns, so those bytes are the same on
 * each run. TLSConversation turns finished bytes into segments and keeps both sequence counters,
 * so its sending calls must be made in capture order. PcapOf turns the frames into a file.
 */
#include "support/tls_builder.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "decode/frame.hpp"
#include "support/capture_writer.hpp"

namespace tarnwick::testing {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// Keeps the low 24 bits of v: 0x012345 becomes 01 23 45.
void put24(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 16));
  put16(b, uint16_t(v));
}
// The length is cast to one byte, so v may hold at most 255 bytes.
void putVec8(Bytes& b, const Bytes& v) {
  b.push_back(uint8_t(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
void putVec16(Bytes& b, const Bytes& v) {
  put16(b, uint16_t(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
Bytes list16(const std::vector<uint16_t>& xs) {
  Bytes b;
  for (uint16_t x : xs) put16(b, x);
  return b;
}
// The bytes step by 7 and wrap at 256: seed 9 gives 9, 16, 23 and so on.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7);
  return b;
}
// The extensions are gathered first because their total length goes in front. An empty list still
// yields two zero bytes, unlike noExtensions, which leaves out the length as well.
Bytes extensionsBlock(const std::vector<Extension>& exts) {
  Bytes all;
  for (const auto& e : exts) {
    put16(all, e.type);
    putVec16(all, e.data);
  }
  Bytes out;
  putVec16(out, all);
  return out;
}

struct keyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, keyFree>;

// The static map owns the keys, so callers must not free the pointer. EC keys are stored under
// size 0 because bits has no effect on them. After a failed generation the entry stays null, and
// the next call tries again.
EVP_PKEY* keyOf(CertSpec::Key kind, int bits) {
  static std::map<std::pair<int, int>, Key> keys;
  auto& k = keys[{int(kind), kind == CertSpec::Key::ec ? 0 : bits}];
  if (!k) k.reset(kind == CertSpec::Key::ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(unsigned(bits)));
  if (!k) throw std::runtime_error("test key generation failed");
  return k.get();
}

void setName(X509_NAME* name, const std::string& cn) {
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

}  // namespace

Extension SupportedVersions(std::vector<uint16_t> versions) {
  Bytes d;
  // The list has a one-byte length here, counted in bytes: {0x0304} becomes 02 03 04.
  putVec8(d, list16(versions));
  return {43, d};
}
Extension SupportedGroups(std::vector<uint16_t> groups) {
  Bytes d;
  putVec16(d, list16(groups));
  return {10, d};
}
Extension KeyShare(std::vector<std::pair<uint16_t, size_t>> shares) {
  Bytes all;
  for (auto [group, len] : shares) {
    put16(all, group);
    // Seeding with the low byte of the group makes shares of different groups easy to tell apart,
    // as long as those low bytes differ.
    putVec16(all, pattern(len, uint8_t(group)));
  }
  Bytes d;
  putVec16(d, all);
  return {51, d};
}
Extension ServerName(std::string_view host) {
  // The leading 0 is the name type for a host name.
  Bytes entry{0};
  putVec16(entry, Bytes(host.begin(), host.end()));
  Bytes d;
  putVec16(d, entry);
  return {0, d};
}
// This body and the one of PreSharedKey are plain pattern bytes with no inner structure; just the
// extension type is real.
Extension ECH(size_t size) { return {65037, pattern(size, 3)}; }
Extension PreSharedKey() { return {41, pattern(40, 9)}; }
// The server names a single version, so there is no list length in front; SelectedKeyShare
// likewise writes one bare entry.
Extension SelectedVersion(uint16_t version) { return {43, list16({version})}; }
Extension SelectedKeyShare(uint16_t group, size_t keyLen) {
  Bytes d;
  put16(d, group);
  putVec16(d, pattern(keyLen, 5));
  return {51, d};
}

Bytes Handshake(uint8_t type, const Bytes& body) {
  Bytes b{type};
  put24(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes ClientHello(const HelloSpec& h) {
  Bytes b;
  put16(b, h.legacy);
  Bytes random = pattern(32, 1);
  b.insert(b.end(), random.begin(), random.end());
  putVec8(b, h.session);
  putVec16(b, list16(h.suites));
  // One compression method, null, written as 01 00. The ServerHello has a bare 0 instead, since it
  // states a choice and not a list.
  putVec8(b, {0});
  if (!h.noExtensions) {
    Bytes e = extensionsBlock(h.extensions);
    b.insert(b.end(), e.begin(), e.end());
  }
  return Handshake(1, b);
}

Bytes ServerHello(const HelloSpec& h) {
  Bytes b;
  put16(b, h.legacy);
  // A different seed from the ClientHello's keeps the two randoms apart.
  Bytes random = pattern(32, 2);
  b.insert(b.end(), random.begin(), random.end());
  putVec8(b, h.session);
  put16(b, h.suites.empty() ? 0 : h.suites[0]);
  b.push_back(0);
  if (!h.noExtensions) {
    Bytes e = extensionsBlock(h.extensions);
    b.insert(b.end(), e.begin(), e.end());
  }
  return Handshake(2, b);
}

// Lengths nest: one 500-byte certificate makes a 503-byte list, a 506-byte body and a 510-byte
// message.
Bytes CertificateMsg(const std::vector<Bytes>& ders) {
  Bytes list;
  for (const auto& d : ders) {
    put24(list, uint32_t(d.size()));
    list.insert(list.end(), d.begin(), d.end());
  }
  Bytes b;
  put24(b, uint32_t(list.size()));
  b.insert(b.end(), list.begin(), list.end());
  return Handshake(11, b);
}

Bytes DHServerKeyExchange(size_t primeBytes) {
  Bytes b;
  // The first byte, 0x80, has its top bit set, so the number is exactly primeBytes * 8 bits long:
  // 128 bytes read as 1024 bits. It is a pattern, not an actual prime.
  putVec16(b, pattern(primeBytes, 0x80));
  putVec16(b, {2});
  putVec16(b, pattern(primeBytes, 0x41));
  // 0x0401 is rsa_pkcs1_sha256; the 256 signature bytes after it are a pattern and do not verify.
  put16(b, 0x0401);
  putVec16(b, pattern(256, 0x11));
  return Handshake(12, b);
}

Bytes ServerHelloDone() { return Handshake(14, {}); }

Bytes Record(uint8_t type, const Bytes& body, uint16_t version) {
  Bytes b{type};
  put16(b, version);
  putVec16(b, body);
  return b;
}

// With the default fragment, 40000 bytes become records of 16384, 16384 and 7232. An empty body
// gives no record at all, whereas Record would give a bare header. fragment must be above 0 or the
// loop does not advance.
Bytes Records(uint8_t type, const Bytes& body, size_t fragment, uint16_t version) {
  Bytes out;
  for (size_t at = 0; at < body.size(); at += fragment) {
    Bytes part(body.begin() + at, body.begin() + std::min(body.size(), at + fragment));
    Bytes r = Record(type, part, version);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes MakeCert(const CertSpec& want) {
  EVP_PKEY* key = keyOf(want.key, want.bits);
  // Unless self-signed, the certificate is signed with the shared 2048-bit RSA key, even when its
  // own key is EC. A 2048-bit RSA subject therefore has the same key as the CA.
  EVP_PKEY* signer = want.selfSigned ? key : keyOf(CertSpec::Key::rsa, 2048);
  X509* x = X509_new();
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  ASN1_TIME_set(X509_getm_notBefore(x), time_t(want.notBefore));
  ASN1_TIME_set(X509_getm_notAfter(x), time_t(want.notAfter));
  X509_set_pubkey(x, key);
  setName(X509_get_subject_name(x), want.subject);
  setName(X509_get_issuer_name(x), want.selfSigned ? want.subject : "Tarnwick Test CA");
  const EVP_MD* md = want.hash == CertSpec::Hash::sha1 ? EVP_sha1()
                     : want.hash == CertSpec::Hash::md5 ? EVP_md5()
                                                        : EVP_sha256();
  // Stays 0 if the PSS setup fails, as it does for a self-signed EC key, and so ends in the throw
  // below.
  int signedLen = 0;
  if (want.pss) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit(ctx, &pctx, md, nullptr, signer) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1)
      signedLen = X509_sign_ctx(x, ctx);
    EVP_MD_CTX_free(ctx);
  } else {
    signedLen = X509_sign(x, signer, md);
  }
  if (signedLen <= 0) {
    X509_free(x);
    throw std::runtime_error("test certificate signing failed");
  }
  // The first call measures and the second writes; i2d_X509 moves the pointer it is given, hence
  // the copy p.
  int n = i2d_X509(x, nullptr);
  Bytes der(size_t(n > 0 ? n : 0));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  X509_free(x);
  return der;
}

TLSConversation::TLSConversation(std::string client, std::string server, uint16_t clientPort, uint16_t serverPort,
                                 uint32_t cseq, uint32_t sseq)
    : clientSeq(cseq), serverSeq(sseq), client_(std::move(client)), server_(std::move(server)),
      cport_(clientPort), sport_(serverPort) {}

// Acknowledges the other side's counter as it stands now and changes neither counter.
PacketBuilder TLSConversation::segment(bool fromClient, uint32_t seq, const Bytes& bytes) const {
  PacketBuilder b = fromClient ? Eth().Src("02:00:00:00:00:01").Dst("02:00:00:00:00:02").IPv4(client_, server_).TCP(cport_, sport_)
                               : Eth().Src("02:00:00:00:00:02").Dst("02:00:00:00:00:01").IPv4(server_, client_).TCP(sport_, cport_);
  return b.Seq(seq).Ack(fromClient ? serverSeq : clientSeq).Flags(decode::kACK | decode::kPSH).Payload(bytes);
}
PacketBuilder TLSConversation::ClientSegment(uint32_t seq, const Bytes& bytes) const { return segment(true, seq, bytes); }
PacketBuilder TLSConversation::ServerSegment(uint32_t seq, const Bytes& bytes) const { return segment(false, seq, bytes); }

std::vector<PacketBuilder> TLSConversation::send(bool fromClient, const Bytes& bytes, std::vector<size_t> cuts) {
  std::vector<PacketBuilder> out;
  uint32_t& seq = fromClient ? clientSeq : serverSeq;
  // The end of the bytes is added as a last cut, so the tail is sent too.
  cuts.push_back(bytes.size());
  size_t from = 0;
  for (size_t cut : cuts) {
    // Skips repeated, backward and out-of-range cuts: 10 bytes with cuts 4, 4, 12 go out as 4 and
    // 6. Empty input gives no segments.
    if (cut <= from || cut > bytes.size()) continue;
    Bytes part(bytes.begin() + from, bytes.begin() + cut);
    out.push_back(segment(fromClient, seq, part));
    seq += uint32_t(part.size());
    from = cut;
  }
  return out;
}

static std::vector<size_t> mssCuts(size_t size, size_t mss) {
  std::vector<size_t> cuts;
  // The end is left to send: 3000 bytes at 1460 give cuts 1460 and 2920, hence segments of 1460,
  // 1460 and 80. mss must be above 0.
  for (size_t at = mss; at < size; at += mss) cuts.push_back(at);
  return cuts;
}

std::vector<PacketBuilder> TLSConversation::Client(const Bytes& bytes, size_t mss) {
  return send(true, bytes, mssCuts(bytes.size(), mss));
}
std::vector<PacketBuilder> TLSConversation::Server(const Bytes& bytes, size_t mss) {
  return send(false, bytes, mssCuts(bytes.size(), mss));
}
std::vector<PacketBuilder> TLSConversation::ClientAt(const Bytes& bytes, std::vector<size_t> cuts) {
  return send(true, bytes, std::move(cuts));
}
std::vector<PacketBuilder> TLSConversation::ServerAt(const Bytes& bytes, std::vector<size_t> cuts) {
  return send(false, bytes, std::move(cuts));
}

std::string PcapOf(const std::vector<PacketBuilder>& frames, util::Time t0) {
  PcapWriter w;
  for (size_t i = 0; i < frames.size(); i++) w.Add(t0.Add(std::chrono::milliseconds(i)), frames[i].Build());
  return w.Bytes();
}

// a and b must be different vectors, since insert may not take a range from the vector it grows.
void Append(std::vector<PacketBuilder>& a, const std::vector<PacketBuilder>& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace tarnwick::testing
