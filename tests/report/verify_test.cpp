/*
 * Builds reports with HTML, alters or signs them, and checks what Verify and checkIntegrity say
 * about the result. Two separate comments are involved: the integrity digest that the report
 * carries itself, and a portal signature that portalSigned() appends after it. Verify combines
 * both into one message and one pass flag, while checkIntegrity looks at the digest alone. Keys
 * come from fixed seeds, so the inputs are the same in each run.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/html.hpp"
#include "report/verify.hpp"
#include "util/crypto.hpp"

namespace tarnwick::report {
namespace {

constexpr std::string_view kUnchanged = "Integrity check: unchanged since generated (not proof of origin)";
constexpr std::string_view kChanged = "Integrity check: the report has changed since it was generated";
constexpr std::string_view kMatches = "Portal check: matches the verify key.";
constexpr std::string_view kMismatch = "Portal check: does not match the verify key.";
constexpr std::string_view kNoKey = "No portal verify key is configured.";
constexpr std::string_view kNoPortal = "No portal signature is present.";

// An Ed25519 seed is 32 bytes long; the fixed value keeps keys and signatures repeatable.
const std::string kSeed(32, '\x07');

std::string publicKeyHex(const std::string& seed) { return util::HexEncode(*util::Ed25519PublicFromSeed(seed)); }

// The portal's comment for a report: a signature of the SHA-256 of the text.
std::string portalSigned(const std::string& text, const std::string& seed) {
  util::Digest d = util::SHA256(text);
  // What gets signed is the 32 raw digest bytes, not their hex form. The digest covers all the
  // text before the portal comment, including an integrity comment if there is one.
  auto sig = util::Ed25519Sign(seed, std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  return text + "<!--tarnwick-portal:" + util::HexEncode(*sig) + "-->\n";
}

std::string report() {
  model::Document d;
  d.Vantage.Banner = "Client side";
  d.Summary.Packets = 10;
  return HTML(d);
}

TEST(Verify, CombinedResults) {
  const std::string key = publicKeyHex(kSeed);
  const std::string otherKey = publicKeyHex(std::string(32, '\x09'));
  const std::string page = report();
  std::string tampered = page;
  // Swaps one letter for its upper-case form, so the length and both comments stay intact and only
  // the digest can tell.
  tampered[tampered.find("margin:2rem")] = 'M';  // inside the styles
  const std::string bareSignature = portalSigned("<html>no integrity comment</html>\n", kSeed);

  // The two-line message appears only when the digest holds and the portal part is absent or
  // matches. A failed digest is reported alone, even if a portal comment is present, and a portal
  // failure replaces the line about the digest. Without either comment the result is a failure,
  // but a valid portal signature passes without a digest.
  struct Case {
    std::string name, text, key, message;
    bool passes;
  } cases[] = {
      {"intact, no portal", page, key, std::string(kUnchanged) + "\n" + std::string(kNoPortal), true},
      {"intact, portal matches", portalSigned(page, kSeed), key,
       std::string(kUnchanged) + "\n" + std::string(kMatches), true},
      {"intact, portal by another key", portalSigned(page, kSeed), otherKey, std::string(kMismatch), false},
      {"intact, portal without a key", portalSigned(page, kSeed), "", std::string(kNoKey), false},
      {"intact, key not hex", portalSigned(page, kSeed), std::string(64, 'z'), std::string(kNoKey), false},
      {"intact, key too short", portalSigned(page, kSeed), key.substr(2), std::string(kNoKey), false},
      {"changed byte in the styles", tampered, key, std::string(kChanged), false},
      {"changed, portal present", portalSigned(tampered, kSeed), key, std::string(kChanged), false},
      {"text appended after the comment", page + "<p>later</p>\n", key,
       std::string(kUnchanged) + "\n" + std::string(kNoPortal), true},
      {"no marker at all", "<html></html>\n", key, std::string(kNoPortal), false},
      {"integrity comment not closed", page.substr(0, page.size() - 4), key, std::string(kChanged), false},
      {"portal only, valid", bareSignature, key, std::string(kMatches), true},
      {"portal only, wrong key", bareSignature, otherKey, std::string(kMismatch), false},
      {"portal not closed", page + "<!--tarnwick-portal:" + std::string(128, 'a'), key, std::string(kMismatch), false},
      {"portal signature too short", page + "<!--tarnwick-portal:abcd-->", key, std::string(kMismatch), false},
      {"portal signature not hex", page + "<!--tarnwick-portal:" + std::string(128, 'g') + "-->", key,
       std::string(kMismatch), false},
  };
  for (const auto& c : cases) {
    VerifyResult r = Verify(c.text, c.key);
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(r.passes, c.passes) << c.name;
  }
}

TEST(Verify, ChangingAnyByteBeforeTheCommentIsCaught) {
  const std::string page = report();
  // Marks the end of the text that the digest covers; the walk must stay below it, as changes
  // inside the comment are a different case.
  size_t end = page.rfind("<!--tarnwick-integrity:");
  // Every 97th byte, so that the walk stays quick and still covers each part.
  for (size_t i = 0; i < end; i += 97) {
    std::string t = page;
    // Flipping one bit is certain to change the byte, for example 'm' (0x6d) to 'M' (0x4d), and
    // leaves the length alone.
    t[i] = static_cast<char>(t[i] ^ 0x20);
    EXPECT_EQ(checkIntegrity(t).message, kChanged) << "byte " << i;
  }
}

TEST(Verify, DigitsAreTrimmedAndTheLastMarkerCounts) {
  const std::string page = report();
  // The marker is 30 characters long, so the digits start at at + 30, which the upper-case loop
  // below relies on.
  size_t at = page.rfind("<!--tarnwick-integrity:sha256:");
  std::string spaced = page.substr(0, at) + "<!--tarnwick-integrity:sha256:  " +
                       util::HexEncode(integritySum(page.substr(0, at))) + "\n-->\n";
  EXPECT_TRUE(checkIntegrity(spaced).passed);
  // A second report pasted after the first: only the last comment counts,
  // covering everything before it, the first report included.
  std::string twice = page + page;
  // The last digest was made for the second copy alone, but the check hashes everything before
  // that comment, so it cannot match.
  EXPECT_FALSE(checkIntegrity(twice).passed);
  // Cutting at the last marker keeps the first report whole, with its own comment, plus the body
  // of the second.
  std::string resealed = twice.substr(0, twice.rfind("<!--tarnwick-integrity")) ;
  resealed += "<!--tarnwick-integrity:sha256:" + util::HexEncode(integritySum(resealed)) + "-->\n";
  EXPECT_TRUE(checkIntegrity(resealed).passed);
  // Upper-case digits are a different text.
  std::string upper = page;
  for (size_t i = at + 30; i < upper.size(); i++)
    if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 32);
  EXPECT_FALSE(checkIntegrity(upper).passed);
}

TEST(Verify, BuildKeyIsUsedByDefault) {
  const std::string signedPage = portalSigned(report(), kSeed);
  VerifyResult r = Verify(signedPage);
  EXPECT_EQ(r.message, Verify(signedPage, portalVerifyKey()).message);
  // The configured key depends on the build. Only when it is empty is the exact outcome known
  // here; otherwise the comparison above is the whole check.
  if (portalVerifyKey().empty()) {
    EXPECT_EQ(r.message, kNoKey);
    EXPECT_FALSE(r.passes);
  }
}

}  // namespace
}  // namespace tarnwick::report
