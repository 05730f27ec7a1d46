/*
 * Builds certificates from a short specification, parses the DER bytes and compares the facts read
 * back with those asked for. A second group feeds in truncated, overly nested and mistagged bytes,
 * which Parse must refuse by returning no value. The certificates are made at run time, so the
 * expectations follow the specification and the builder's defaults.
 */
#include "util/x509.hpp"

#include <gtest/gtest.h>

#include "support/tls_builder.hpp"

namespace tarnwick::util {
namespace {

using testing::CertSpec;
using testing::MakeCert;

TEST(Certificate, ReadsTheFactsOpenSSLGives) {
  struct Case {
    const char* name;
    // Serves as the builder's input and as the source of the expected validity dates; an empty
    // specification means a 2048-bit RSA key and a certificate that is not self-signed.
    CertSpec want;
    Certificate::SignatureHash sig;
    // Zero when the key is not RSA, as in the EC row.
    int rsaBits;
    bool self;
  };
  const Case cases[] = {
      {"rsa 2048 issued", {}, Certificate::SignatureHash::other, 2048, false},
      {"rsa 1024 self-signed sha1", {.bits = 1024, .hash = CertSpec::Hash::sha1, .selfSigned = true},
       Certificate::SignatureHash::sha1, 1024, true},
      {"md5 signature", {.hash = CertSpec::Hash::md5}, Certificate::SignatureHash::md5, 2048, false},
      {"ec key", {.key = CertSpec::Key::ec, .selfSigned = true}, Certificate::SignatureHash::other, 0, true},
      // RSASSA-PSS names its hash in the parameters; SHA-1 is the default
      // when they name none.
      {"pss over sha1", {.hash = CertSpec::Hash::sha1, .pss = true}, Certificate::SignatureHash::sha1, 2048, false},
      {"pss over sha256", {.pss = true}, Certificate::SignatureHash::other, 2048, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = MakeCert(c.want);
    auto cert = Certificate::Parse(der);
    // A failure here leaves the whole test, so later rows do not run; the trace above names the
    // row that stopped it.
    ASSERT_TRUE(cert.has_value());
    EXPECT_EQ(cert->Signature(), c.sig);
    EXPECT_EQ(cert->RSABits(), c.rsaBits);
    EXPECT_EQ(cert->SelfIssued(), c.self);
    EXPECT_EQ(cert->NotBefore(), Time::Unix(c.want.notBefore));
    EXPECT_EQ(cert->NotAfter(), Time::Unix(c.want.notAfter));
  }
}

TEST(Certificate, ValidityBeyond2049UsesGeneralizedTime) {
  // UTCTime has a two-digit year and X.509 uses it through 2049, so a date in 2100 takes the other
  // encoding.
  auto cert = Certificate::Parse(MakeCert({.notAfter = 4102444800}));  // 2100-01-01
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->NotAfter(), Time::Unix(4102444800));
}

TEST(Certificate, RefusesWhatIsNotACertificate) {
  auto good = MakeCert({});
  // Nothing at all, a tag without a length, a length of 65535 with one byte behind it, and a real
  // certificate cut in half.
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x30},
      {0x30, 0x82, 0xff, 0xff, 0x01},
      std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
  };
  // Deep nesting: constructed SEQUENCEs inside each other, far past what a
  // certificate can hold.
  std::vector<uint8_t> deep;
  // 0x30 0x80 opens a SEQUENCE of indefinite length, which DER does not allow; repeated 2000 times
  // it also tests that parsing copes with depth.
  for (int i = 0; i < 2000; i++) deep.insert(deep.end(), {0x30, 0x80});
  bad.push_back(deep);
  auto flipped = good;
  // Turns the outer SEQUENCE tag into SET and leaves the other bytes intact, so the tag alone must
  // cause the refusal.
  flipped[0] = 0x31;
  bad.push_back(flipped);
  // The printed index identifies the input: 0 to 3 are the list above, 4 the nesting, 5 the
  // changed tag.
  for (size_t i = 0; i < bad.size(); i++) EXPECT_FALSE(Certificate::Parse(bad[i]).has_value()) << i;
}

}  // namespace
}  // namespace tarnwick::util
