/*
 * Hashes, MACs, key derivation, AES, Ed25519 and random bytes built on OpenSSL 3, plus hex, Base64
 * and CRC-32 helpers that do not use it. Each OpenSSL call sequence creates its own context and
 * frees it through an owning pointer, except the SHA-256 stream, which keeps one context for its
 * whole life. Failures take two paths: fatal() throws when OpenSSL cannot provide a basic service,
 * while rejected input comes back as a failed Result, or as false from signature verification.
 * Both paths empty OpenSSL's error queue first.
 */
#include "util/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "util/strings.hpp"

namespace tarnwick::util {
namespace {

// An OpenSSL object owned with the function that frees it.
template <typename T, void (*Free)(T*)>
struct freer {
  // The free function is a template argument, so the deleter holds no state; unique_ptr does not
  // call it for a null pointer.
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, freer<T, Free>>;

using MDCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL failures on these fixed-size primitives mean the library itself is
// broken (out of memory, a provider missing); there is nothing sensible to
// return, so they are treated like an allocation failure.
[[noreturn]] void fatal(const char* what) {
  // The error queue belongs to the thread and outlives this call, so entries left here could be
  // taken for the cause of a later, unrelated failure.
  ERR_clear_error();
  throw std::runtime_error(std::string("openssl: ") + what);
}

// Drops whatever OpenSSL queued for a failure we report ourselves.
Error sslError(std::string msg) {
  ERR_clear_error();
  return Error(std::move(msg));
}

// HKDF through the KDF provider.  mode is EXTRACT_ONLY or EXPAND_ONLY.
std::string hkdf(int mode, std::string_view key, std::string_view saltOrInfo, size_t length) {
  // The context is declared after the fetched algorithm, so it is destroyed first, on the throwing
  // paths too.
  Owned<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) fatal("HKDF unavailable");
  Owned<EVP_KDF_CTX, EVP_KDF_CTX_free> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fatal("HKDF context");

  // OSSL_PARAM takes non-const pointers, hence a writable array here and the const_casts below. A
  // parameter stores only the address, so digest, mode and empty must stay alive until the derive
  // call.
  char digest[] = "SHA256";
  // OpenSSL refuses a zero-length key pointer; an empty key is legal HKDF input.
  unsigned char empty = 0;
  void* keyPtr = key.empty() ? static_cast<void*>(&empty) : const_cast<char*>(key.data());
  void* otherPtr = saltOrInfo.empty() ? static_cast<void*>(&empty) : const_cast<char*>(saltOrInfo.data());
  // Room for exactly mode, digest, key, one of salt or info, and the end marker; another parameter
  // needs a larger array.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  // Length 0 makes OpenSSL measure the string with strlen.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyPtr, key.size());
  // The two modes read the second input under different names: extract mixes it in as the salt,
  // expand as the info string.
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, otherPtr, saltOrInfo.size());
  } else {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, otherPtr, saltOrInfo.size());
  }
  params[n] = OSSL_PARAM_construct_end();

  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
    fatal("HKDF derive");
  return out;
}

// Yields an empty pointer when OpenSSL refuses the seed. Callers check for 32 bytes beforehand and
// for null afterwards.
PKey ed25519Private(std::string_view seed32) {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed32), seed32.size()));
}

}  // namespace

Digest SHA256(std::string_view data) {
  Digest d{};
  unsigned int len = 0;
  // len goes unread because SHA-256 output is always 32 bytes, the size of Digest.
  if (EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr) != 1) fatal("SHA-256");
  return d;
}

SHA256Stream::SHA256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // A constructor that throws never gets its destructor run, so the context has to be released
    // here. Freeing null is a no-op, which covers the case where the allocation itself failed.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    fatal("SHA-256 init");
  }
}

SHA256Stream::~SHA256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void SHA256Stream::Update(std::string_view data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) fatal("SHA-256 update");
}

void SHA256Stream::Update(std::span<const uint8_t> data) {
  Update(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Digest SHA256Stream::Final() {
  Digest d{};
  unsigned int len = 0;
  auto* c = static_cast<EVP_MD_CTX*>(ctx_);
  if (EVP_DigestFinal_ex(c, d.data(), &len) != 1) fatal("SHA-256 final");
  // Ready for a fresh message, so one stream can be reused.
  if (EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) fatal("SHA-256 init");
  return d;
}

// One-shot HMAC: fetch the algorithm, bind the digest and key, feed the data once, then take the
// 32-byte tag.
Digest HMACSHA256(std::string_view key, std::string_view data) {
  Owned<EVP_MAC, EVP_MAC_free> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) fatal("HMAC unavailable");
  Owned<EVP_MAC_CTX, EVP_MAC_CTX_free> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) fatal("HMAC context");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char empty = 0;
  // EVP_MAC_init reads a null key as no key given, so an empty key is passed as a valid pointer
  // with length 0.
  const unsigned char* k = key.empty() ? &empty : bytes(key);
  if (EVP_MAC_init(ctx.get(), k, key.size(), params) != 1) fatal("HMAC init");
  if (EVP_MAC_update(ctx.get(), bytes(data), data.size()) != 1) fatal("HMAC update");
  Digest d{};
  size_t len = 0;
  if (EVP_MAC_final(ctx.get(), d.data(), &len, d.size()) != 1 || len != d.size()) fatal("HMAC final");
  return d;
}

std::string HKDFExtract(std::string_view salt, std::string_view ikm) {
  // RFC 5869: an absent salt is HashLen zero bytes.
  std::string zeros;
  // The zeros string is declared outside this block because salt becomes a view into it and is
  // still read by the call below.
  if (salt.empty()) {
    zeros.assign(32, '\0');
    salt = zeros;
  }
  return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, 32);
}

std::string HKDFExpand(std::string_view prk, std::string_view info, size_t length) {
  // A zero-length request is answered here and never reaches OpenSSL.
  if (length == 0) return {};
  // RFC 5869 numbers the output blocks with a single byte, so at most 255 blocks of 32 bytes, 8160
  // in all, can be produced. Asking for more throws instead of returning a Result.
  if (length > 255 * 32) throw std::invalid_argument("HKDF-Expand length exceeds 255*HashLen");
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, info, length);
}

// Encrypts only; there is no chaining and no IV, so equal blocks under one key give equal output.
Result<std::array<uint8_t, 16>> AES128Block(std::span<const uint8_t> key, std::span<const uint8_t> block) {
  if (key.size() != 16) return Fail("AES-128 key must be 16 bytes");
  if (block.size() != 16) return Fail("AES block must be 16 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("cipher context");
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1)
    return Fail(sslError("AES-128 init failed"));
  // Input is exactly one block, so the update call emits all 16 bytes and no final call is made.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::array<uint8_t, 16> out{};
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, block.data(), 16) != 1 || len != 16)
    return Fail(sslError("AES-128 encrypt failed"));
  return out;
}

Result<std::string> AES128GCMOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                  std::span<const uint8_t> ciphertextAndTag, std::span<const uint8_t> aad) {
  constexpr size_t tagLen = 16;
  if (key.size() != 16) return Fail("AES-128 key must be 16 bytes");
  if (nonce.empty()) return Fail("AES-GCM nonce is empty");
  if (ciphertextAndTag.size() < tagLen) return Fail("AES-GCM input is shorter than its tag");
  // The tag is the last 16 bytes: a 20-byte input has 4 bytes of ciphertext, and a 16-byte input
  // has none and only authenticates aad.
  size_t ctLen = ciphertextAndTag.size() - tagLen;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("cipher context");
  // The order matters: choose the cipher, set the nonce length, and only then supply key and
  // nonce. GCM assumes a 12-byte nonce unless told otherwise before the nonce is loaded.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return Fail(sslError("AES-GCM init failed"));

  int len = 0;
  // A null output pointer marks this input as additional data, which is authenticated but not
  // decrypted. It has to be fed before any ciphertext.
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return Fail(sslError("AES-GCM authentication failed"));

  // These bytes are unauthenticated until the final call succeeds; every failure return below
  // drops them.
  std::string out(ctLen, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (ctLen > 0 && EVP_DecryptUpdate(ctx.get(), dst, &len, ciphertextAndTag.data(), static_cast<int>(ctLen)) != 1)
    return Fail(sslError("AES-GCM authentication failed"));

  // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
  uint8_t tag[tagLen];
  std::memcpy(tag, ciphertextAndTag.data() + ctLen, tagLen);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLen, tag) != 1)
    return Fail(sslError("AES-GCM authentication failed"));
  int finalLen = 0;
  unsigned char scratch[16];
  // This is where the tag is compared. GCM works as a stream and has no bytes left to emit, so
  // scratch only supplies a valid output pointer.
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLen) != 1) return Fail(sslError("AES-GCM authentication failed"));
  return out;
}

Result<std::string> Ed25519PublicFromSeed(std::string_view seed32) {
  if (seed32.size() != 32) return Fail("Ed25519 seed must be 32 bytes");
  PKey key = ed25519Private(seed32);
  if (!key) return Fail(sslError("Ed25519 key could not be made"));
  std::string pub(32, '\0');
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != 32)
    return Fail(sslError("Ed25519 public key could not be read"));
  return pub;
}

Result<std::string> Ed25519Sign(std::string_view seed32, std::string_view message) {
  if (seed32.size() != 32) return Fail("Ed25519 seed must be 32 bytes");
  PKey key = ed25519Private(seed32);
  if (!key) return Fail(sslError("Ed25519 key could not be made"));
  MDCtx ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("digest context");
  // The digest argument stays null because Ed25519 does its own hashing; it also has no update
  // form, so the whole message goes through one EVP_DigestSign call.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return Fail(sslError("Ed25519 sign init failed"));
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message), message.size()) !=
          1 ||
      len != 64)
    return Fail(sslError("Ed25519 signing failed"));
  return sig;
}

// Wrong sizes, a key OpenSSL refuses and a signature that does not match all give false; only a
// failed context allocation throws.
bool Ed25519Verify(std::string_view public32, std::string_view message, std::string_view signature64) {
  if (public32.size() != 32 || signature64.size() != 64) return false;
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public32), public32.size()));
  if (!key) {
    ERR_clear_error();
    return false;
  }
  MDCtx ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("digest context");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  bool ok = EVP_DigestVerify(ctx.get(), bytes(signature64), signature64.size(), bytes(message), message.size()) == 1;
  // A mismatch may also leave entries in the error queue, so it is cleared whatever the outcome.
  ERR_clear_error();
  return ok;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    fatal("random bytes");
  return out;
}

std::string HexEncode(std::span<const uint8_t> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string HexEncode(std::string_view data) {
  return HexEncode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Result<std::string> HexDecode(std::string_view hex) {
  // Two digits make one byte, so the loop below can read hex[i + 1] without a further bounds
  // check. Empty input decodes to an empty string.
  if (hex.size() % 2 != 0) return Fail("odd length hex string");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid hex digit");
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

std::string Base64Encode(std::string_view data) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
  // neighbouring bits of v.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  // One byte left fills two characters: "M" is 0x4D, v is 0x4D0000, the indexes are 19 and 16, and
  // the text is "TQ==".
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.append("==");
  } else if (rest == 2) {
    // Two bytes left fill three characters: "Ma" gives v = 0x4D6100, indexes 19, 22 and 4, and the
    // text "TWE=".
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view b64) {
  // Standard alphabet with padding, as the encoder writes it.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (b64.size() % 4 != 0) return Fail("illegal base64 data: length is not a multiple of 4");
  std::string out;
  out.reserve(b64.size() / 4 * 3);
  for (size_t i = 0; i < b64.size(); i += 4) {
    bool last = i + 4 == b64.size();
    int pad = 0;
    // Padding counts only at the end of the last group. An "=" elsewhere reaches value(), which
    // returns -1, so "A===" fails at its second character.
    if (last && b64[i + 3] == '=') pad = b64[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) {
      int d;
      if (k >= 4 - static_cast<size_t>(pad)) {
        // Padding positions add zero bits, so v always holds 24 bits and the shifts below are the
        // same for each group.
        d = 0;
      } else {
        d = value(b64[i + k]);
        if (d < 0) return Fail("illegal base64 data at input byte " + std::to_string(i + k));
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    // The bits under the padding must be zero, so every text has one decoding.
    if ((pad == 1 && (v & 0xff)) || (pad == 2 && (v & 0xffff)))
      return Fail("illegal base64 data at input byte " + std::to_string(i + 3 - pad + 1));
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>(v >> 8 & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

// Passing an earlier result as crc continues that checksum over the next piece of data. Empty data
// returns crc unchanged, since the loop never calls zlib, whose crc32 would return 0 for a null
// pointer.
uint32_t CRC32(std::span<const uint8_t> data, uint32_t crc) {
  // zlib takes lengths as uInt; feed large inputs in pieces.
  uLong c = crc;
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // Pieces are at most 1 GiB, so 2.5 GiB is fed as 1, 1 and 0.5 GiB, with c carrying the running
    // value between them.
    uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    c = crc32(c, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace tarnwick::util
