#pragma once

// X.509 certificates read from DER, behind OpenSSL.  Only the facts the
// analysis asks about leave this wrapper.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "util/time.hpp"

namespace tarnwick::util {

class Certificate {
 public:
  enum class SignatureHash { other, sha1, md5 };

  // The certificate at the start of der, or nothing when OpenSSL refuses it.
  static std::optional<Certificate> Parse(std::span<const uint8_t> der);

  Certificate(Certificate&&) noexcept;
  Certificate& operator=(Certificate&&) noexcept;
  ~Certificate();

  // Validity bounds; zero times when the field cannot be read.
  Time NotBefore() const;
  Time NotAfter() const;
  SignatureHash Signature() const;
  // The modulus size of an RSA public key; 0 for other key types or a key
  // that does not decode.
  int RSABits() const;
  // The raw issuer name equals the raw subject name.
  bool SelfIssued() const;

 private:
  struct Impl;
  explicit Certificate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::util
