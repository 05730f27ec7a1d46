/*
 * Decodes DER certificates with OpenSSL and answers a few questions about them from the decoded
 * X509. Parse makes the X509 and hands it to Impl, which owns it for the life of the Certificate;
 * the getters read through impl_, so a moved-from Certificate must not be asked anything. OpenSSL
 * leaves failures on a per-thread error queue, so the paths that handle a failed call clear it
 * before they return an empty value.
 */
#include "util/x509.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <ctime>

namespace tarnwick::util {

struct Certificate::Impl {
  X509* cert = nullptr;
  ~Impl() { X509_free(cert); }
};

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), so that no platform's timegm is needed.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year. 1970-01-01 becomes
  // year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

Time asnTime(const ASN1_TIME* t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return {};
  }
  // struct tm counts years from 1900 and months from 0.
  int64_t days = daysFromCivil(int64_t(tm.tm_year) + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
  return Time::Unix(days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

bool sameDER(const X509_NAME* a, const X509_NAME* b) {
  const unsigned char *da = nullptr, *db = nullptr;
  size_t la = 0, lb = 0;
  if (!a || !b || X509_NAME_get0_der(const_cast<X509_NAME*>(a), &da, &la) != 1 ||
      X509_NAME_get0_der(const_cast<X509_NAME*>(b), &db, &lb) != 1) {
    ERR_clear_error();
    return false;
  }
  // The lengths are compared first, so memcmp never reads past the shorter name.
  return la == lb && std::memcmp(da, db, la) == 0;
}

}  // namespace

Certificate::Certificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;
Certificate::~Certificate() = default;

std::optional<Certificate> Certificate::Parse(std::span<const uint8_t> der) {
  if (der.empty() || der.size() > size_t(LONG_MAX)) return std::nullopt;
  // d2i_X509 advances the pointer it is given, so it gets a local one; bytes after the certificate
  // are not looked at.
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, long(der.size()));
  if (!x) {
    ERR_clear_error();
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  impl->cert = x;
  return Certificate(std::move(impl));
}

Time Certificate::NotBefore() const { return asnTime(X509_get0_notBefore(impl_->cert)); }
Time Certificate::NotAfter() const { return asnTime(X509_get0_notAfter(impl_->cert)); }

Certificate::SignatureHash Certificate::Signature() const {
  switch (X509_get_signature_nid(impl_->cert)) {
    case NID_sha1WithRSAEncryption:
    case NID_sha1WithRSA:
    case NID_dsaWithSHA1:
    case NID_dsaWithSHA1_2:
    case NID_ecdsa_with_SHA1:
      return SignatureHash::sha1;
    case NID_md5WithRSAEncryption:
    case NID_md5WithRSA:
      return SignatureHash::md5;
    case NID_rsassaPss: {
      // PSS names its hash in the parameters (SHA-1 when they name none).
      int md = NID_undef;
      if (X509_get_signature_info(impl_->cert, &md, nullptr, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return SignatureHash::other;
      }
      return md == NID_sha1 ? SignatureHash::sha1 : md == NID_md5 ? SignatureHash::md5 : SignatureHash::other;
    }
    default:
      return SignatureHash::other;
  }
}

int Certificate::RSABits() const {
  // get0 decodes the key on first use and caches it in the certificate.
  EVP_PKEY* key = X509_get0_pubkey(impl_->cert);
  if (!key) {
    ERR_clear_error();
    return 0;
  }
  int id = EVP_PKEY_get_base_id(key);
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_RSA_PSS) return 0;
  int bits = EVP_PKEY_get_bits(key);
  return bits > 0 ? bits : 0;
}

// Compares names only; no signature is verified.
bool Certificate::SelfIssued() const {
  return sameDER(X509_get_issuer_name(impl_->cert), X509_get_subject_name(impl_->cert));
}

}  // namespace tarnwick::util
