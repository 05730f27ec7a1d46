/*
 * Builds QUIC packets byte by byte for tests; Seal is the one function here that encrypts. A
 * typical path runs from ClientHello through Crypto, joined with other frames by Concat, into
 * Initial.frames and then Seal. Seal's keys depend on nothing but the version, a connection id and
 * the sending side, so equal input gives equal packets. No state is kept between calls. Nested
 * fields are built innermost first, because each length prefix has to be written before the bytes
 * it counts.
 */
#include "support/quic_builder.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cctype>
#include <stdexcept>

namespace tarnwick::testing::quic {

namespace {

void put16(Bytes& out, size_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put24(Bytes& out, size_t v) {
  out.push_back(uint8_t(v >> 16));
  put16(out, v);
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xffff);
}
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// Runs one HKDF-SHA256 step. In extract mode key is the input keying material and saltOrInfo the
// salt; in expand mode they are the secret and the info. The params array holds pointers to mode,
// digest and both buffers, so these must outlive the derive call.
Bytes hkdf(int mode, const Bytes& key, const Bytes& saltOrInfo, size_t len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  params[0] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[1] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.data()), key.size());
  params[3] = OSSL_PARAM_construct_octet_string(
      mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
      const_cast<uint8_t*>(saltOrInfo.data()), saltOrInfo.size());
  params[4] = OSSL_PARAM_construct_end();
  Bytes out(len);
  int ok = EVP_KDF_derive(ctx, out.data(), len, params);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  // Thrown after both OpenSSL objects are freed, so a failed derivation leaks neither.
  if (ok != 1) throw std::runtime_error("test HKDF failed");
  return out;
}

// Expands secret with the TLS 1.3 label structure as info: 16-bit output length, length-prefixed
// label, then a zero byte for the empty context. For "quic key" and 16 bytes that is 00 10, 0e,
// the 14 characters of "tls13 quic key", and 00.
Bytes label(const Bytes& secret, const std::string& name, size_t len) {
  Bytes info;
  put16(info, len);
  std::string full = "tls13 " + name;
  info.push_back(uint8_t(full.size()));
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, secret, info, len);
}

struct Keys {
  Bytes key, iv, hp;
};

// Derives the sending side's keys: extract with the version's salt, expand to a client or server
// secret, then expand that three times. Salt and label prefix must change together. A version
// other than kV2 gets the version 1 values.
Keys keysOf(uint32_t version, const Bytes& id, bool client) {
  Bytes salt = version == kV2 ? FromHex("0dede3def700a6db819381be6e269dcbf9bd2ed9")
                              : FromHex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a");
  std::string prefix = version == kV2 ? "quicv2 " : "quic ";
  Bytes initial = hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, id, salt, 32);
  Bytes secret = label(initial, client ? "client in" : "server in", 32);
  return {label(secret, prefix + "key", 16), label(secret, prefix + "iv", 12), label(secret, prefix + "hp", 16)};
}

// The long-header type bits of an Initial, which QUIC version 2 renumbered; the caller shifts them
// into bits 4 and 5.
uint8_t initialType(uint32_t version) { return version == kV2 ? 1 : 0; }

}  // namespace

Bytes FromHex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    // Skipping leaves a pending high digit in place, so "a b" yields the single byte ab. A last
    // digit without a partner is dropped.
    if (!std::isxdigit(uint8_t(c))) continue;
    int v = std::isdigit(uint8_t(c)) ? c - '0' : std::tolower(uint8_t(c)) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// The top two bits of the first byte hold the base-2 logarithm of the size, the rest the value in
// big-endian order. 300 takes two bytes, 01 2c, and becomes 41 2c. An explicit size must be 1, 2,
// 4 or 8 and large enough for v, since higher bits are cut off.
Bytes Varint(uint64_t v, size_t size) {
  if (size == 0) size = v < 64 ? 1 : v < 16384 ? 2 : v < (1u << 30) ? 4 : 8;
  uint8_t prefix = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
  Bytes out(size);
  for (size_t i = 0; i < size; i++) out[size - 1 - i] = uint8_t(v >> (8 * i));
  out[0] = uint8_t((out[0] & 0x3f) | prefix << 6);
  return out;
}

Bytes Crypto(uint64_t offset, std::span<const uint8_t> data) {
  Bytes out = {0x06};
  append(out, Varint(offset));
  append(out, Varint(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Ping() { return {0x01}; }
Bytes Padding(size_t n) { return Bytes(n, 0); }

// The range covers largest - firstRange up to largest, so firstRange 0 acknowledges one packet.
Bytes Ack(uint64_t largest, uint64_t firstRange, bool ecn) {
  Bytes out = {uint8_t(ecn ? 0x03 : 0x02)};
  append(out, Varint(largest));
  append(out, Varint(25));  // ack delay
  append(out, Varint(0));   // no further ranges
  append(out, Varint(firstRange));
  if (ecn) append(out, Concat({Varint(1), Varint(0), Varint(0)}));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

Bytes Seal(const Initial& in) {
  // Keys follow keyID when it is set, which lets the header carry a different dcid from the one
  // the keys were derived from.
  Keys k = keysOf(in.version, in.keyID.empty() ? in.dcid : in.keyID, in.fromClient);
  // The low two bits store the packet number length minus one, so pnLen must be 1 to 4. With pnLen
  // 2 the byte is c1 for version 1 and d1 for version 2.
  Bytes header = {uint8_t(0xc0 | initialType(in.version) << 4 | (in.pnLen - 1))};
  put32(header, in.version);
  header.push_back(uint8_t(in.dcid.size()));
  append(header, in.dcid);
  header.push_back(uint8_t(in.scid.size()));
  append(header, in.scid);
  append(header, Varint(in.token.size()));
  append(header, in.token);

  Bytes plain = in.frames;
  // The header-protection sample needs 4 bytes after the packet number.
  if (plain.size() + in.pnLen < 4) plain.resize(4 - in.pnLen, 0);
  // Padding has to be settled before Length is written, as Length counts it. With the default ids,
  // no token and padTo 1200, fixed is 16 + 2 + 2 + 16 = 36, so plain grows to 1164 bytes and
  // Length is 1182. A padTo below the natural size has no effect.
  size_t fixed = header.size() + in.lengthSize + in.pnLen + 16;
  if (in.padTo > fixed + plain.size()) plain.resize(in.padTo - fixed, 0);
  append(header, Varint(in.pnLen + plain.size() + 16, in.lengthSize));
  size_t pnOffset = header.size();
  for (size_t i = 0; i < in.pnLen; i++) header.push_back(uint8_t(in.pn >> (8 * (in.pnLen - 1 - i))));

  // The nonce is the IV with the whole 64-bit packet number XORed into its last 8 bytes, even
  // though the header carries just the low pnLen bytes.
  Bytes nonce = k.iv;
  for (size_t i = 0; i < 8; i++) nonce[11 - i] ^= uint8_t(in.pn >> (8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  Bytes sealed(plain.size() + 16);
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, k.key.data(), nonce.data());
  // A null output buffer makes this call feed the header in as associated data. It must be the
  // header before masking, because that is what the receiver authenticates after unmasking.
  EVP_EncryptUpdate(ctx, nullptr, &len, header.data(), int(header.size()));
  EVP_EncryptUpdate(ctx, sealed.data(), &len, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, sealed.data() + len, &len);
  // The tag is available only after the final call and goes right behind the ciphertext.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);

  Bytes packet = header;
  append(packet, sealed);
  uint8_t mask[16];
  ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k.hp.data(), nullptr);
  // The sample is ciphertext, so masking comes after sealing. It starts 4 bytes past pnOffset
  // whatever pnLen is, because a receiver does not yet know the real length.
  EVP_EncryptUpdate(ctx, mask, &len, packet.data() + pnOffset + 4, 16);
  EVP_CIPHER_CTX_free(ctx);
  // A long header has just its low four bits masked; form, type and version stay readable.
  packet[0] ^= mask[0] & 0x0f;
  for (size_t i = 0; i < in.pnLen; i++) packet[pnOffset + i] ^= mask[1 + i];
  return packet;
}

// typeBits are the raw bits, whose meaning depends on the version. Length is forced to two bytes,
// so bodyLen must stay below 16384.
Bytes LongPacket(uint32_t version, uint8_t typeBits, const Bytes& dcid, const Bytes& scid, size_t bodyLen) {
  Bytes out = {uint8_t(0xc0 | (typeBits & 3) << 4 | 1)};
  put32(out, version);
  out.push_back(uint8_t(dcid.size()));
  append(out, dcid);
  out.push_back(uint8_t(scid.size()));
  append(out, scid);
  append(out, Varint(bodyLen, 2));
  for (size_t i = 0; i < bodyLen; i++) out.push_back(uint8_t(0x5a + i));
  return out;
}

Bytes Retry(uint32_t version, const Bytes& dcid, const Bytes& scid, const Bytes& token) {
  Bytes out = {uint8_t(0xc0 | (version == kV2 ? 0 : 3) << 4)};
  put32(out, version);
  out.push_back(uint8_t(dcid.size()));
  append(out, dcid);
  out.push_back(uint8_t(scid.size()));
  append(out, scid);
  // The token has no length field: it runs up to the 16-byte tag that ends the packet.
  append(out, token);
  out.resize(out.size() + 16, 0);
  return out;
}

Bytes VersionNegotiation(const Bytes& dcid, const Bytes& scid, const std::vector<uint32_t>& versions) {
  Bytes out = {0x80 | 0x2a};
  // Version zero is what marks the packet as Version Negotiation.
  put32(out, 0);
  out.push_back(uint8_t(dcid.size()));
  append(out, dcid);
  out.push_back(uint8_t(scid.size()));
  append(out, scid);
  for (uint32_t v : versions) put32(out, v);
  return out;
}

// Fills exts first, then body, then the message header. The random and key share bytes follow
// fixed formulas, so equal input gives an identical message.
Bytes ClientHello(const Hello& h) {
  auto ext = [](Bytes& exts, uint16_t type, const Bytes& data) {
    put16(exts, type);
    put16(exts, data.size());
    append(exts, data);
  };
  Bytes exts;
  if (!h.sni.empty()) {
    // Three nested lengths: for "example.com" the name is 11 bytes, its entry 14 with type and
    // length, and the extension data 16 with the list length.
    Bytes name = {0};
    put16(name, h.sni.size());
    name.insert(name.end(), h.sni.begin(), h.sni.end());
    Bytes list;
    put16(list, name.size());
    append(list, name);
    ext(exts, 0x0000, list);
  }
  Bytes groups;
  put16(groups, h.groups.size() * 2);
  for (auto g : h.groups) put16(groups, g);
  ext(exts, 0x000a, groups);
  Bytes shares;
  for (auto [group, len] : h.shares) {
    put16(shares, group);
    put16(shares, len);
    // For group 0x001d the key starts 1d, 24, 2b.
    for (size_t i = 0; i < len; i++) shares.push_back(uint8_t(i * 7 + group));
  }
  Bytes keyShare;
  put16(keyShare, shares.size());
  append(keyShare, shares);
  ext(exts, 0x0033, keyShare);
  ext(exts, 0x002b, {0x02, 0x03, 0x04});
  ext(exts, 0x000d, {0x00, 0x04, 0x04, 0x03, 0x08, 0x04});
  if (!h.alpn.empty()) {
    Bytes proto = {uint8_t(h.alpn.size())};
    proto.insert(proto.end(), h.alpn.begin(), h.alpn.end());
    Bytes list;
    put16(list, proto.size());
    append(list, proto);
    ext(exts, 0x0010, list);
  }
  ext(exts, 0x0039, {0x01, 0x04, 0x80, 0x00, 0x75, 0x30});
  if (h.ech) ext(exts, 0xfe0d, Bytes(64, 0x42));

  // TLS 1.3 keeps the 1.2 version number here; the real version is offered in extension 0x002b
  // above.
  Bytes body = {0x03, 0x03};
  for (int i = 0; i < 32; i++) body.push_back(uint8_t(0xa0 + i));
  body.push_back(0);  // no legacy session id
  put16(body, h.suites.size() * 2);
  for (auto s : h.suites) put16(body, s);
  body.push_back(1);
  body.push_back(0);
  put16(body, exts.size());
  append(body, exts);

  Bytes msg = {0x01};
  put24(msg, body.size());
  append(msg, body);
  return msg;
}

}  // namespace tarnwick::testing::quic
