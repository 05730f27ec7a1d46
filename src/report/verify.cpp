/*
 * Checks a saved report's integrity hash and its Ed25519 signature, and merges both results into
 * one message and verdict. Each check finds its marker, takes the value up to the next "-->" and
 * tests it against the text before that marker. A result with present false means that the marker
 * was not found, which Verify keeps apart from a failed check.
 */
#include "report/verify.hpp"

#include "report/html.hpp"
#include "util/crypto.hpp"
#include "util/strings.hpp"

#ifndef TARNWICK_PORTAL_VERIFY_KEY
#define TARNWICK_PORTAL_VERIFY_KEY ""
#endif

namespace tarnwick::report {

namespace {

constexpr std::string_view kChanged = "Integrity check: the report has changed since it was generated";
constexpr std::string_view kPortalMatches = "Portal check: matches the verify key.";
constexpr std::string_view kPortalMismatch = "Portal check: does not match the verify key.";
constexpr std::string_view kNoKey = "No portal verify key is configured.";
constexpr std::string_view kNoPortal = "No portal signature is present.";

// present is true here, so a comment that cannot be read counts as a failed check and not as a
// missing one.
checkResult failed(std::string_view message) { return {true, false, std::string(message)}; }

}  // namespace

std::string_view portalVerifyKey() { return TARNWICK_PORTAL_VERIFY_KEY; }

checkResult checkIntegrity(std::string_view text) {
  // The last marker counts; the same text earlier in the report is hashed as ordinary content.
  size_t at = text.rfind(kIntegrityMarker);
  if (at == std::string_view::npos) return {};
  size_t from = at + kIntegrityMarker.size();
  size_t end = text.find("-->", from);
  if (end == std::string_view::npos) return failed(kChanged);
  std::string_view digits = util::TrimSpace(text.substr(from, end - from));
  if (digits != util::HexEncode(integritySum(text.substr(0, at)))) return failed(kChanged);
  return {true, true, std::string(kIntegrityUnchanged)};
}

checkResult checkPortal(std::string_view text, std::string_view verifyKeyHex) {
  size_t at = text.rfind(kPortalMarker);
  if (at == std::string_view::npos) return {};
  size_t from = at + kPortalMarker.size();
  size_t end = text.find("-->", from);
  if (end == std::string_view::npos) return failed(kPortalMismatch);
  auto signature = util::HexDecode(util::TrimSpace(text.substr(from, end - from)));
  if (!signature || signature->size() != 64) return failed(kPortalMismatch);
  // The signature's shape is tested before the key, so a malformed signature gives the mismatch
  // message even when no key is set.
  if (verifyKeyHex.size() != 64) return failed(kNoKey);
  auto key = util::HexDecode(verifyKeyHex);
  if (!key) return failed(kNoKey);
  // The signed message is the 32-byte digest of the preceding text, not the text itself.
  util::Digest digest = util::SHA256(text.substr(0, at));
  std::string_view message(reinterpret_cast<const char*>(digest.data()), digest.size());
  if (!util::Ed25519Verify(*key, message, *signature)) return failed(kPortalMismatch);
  return {true, true, std::string(kPortalMatches)};
}

VerifyResult Verify(std::string_view text) { return Verify(text, portalVerifyKey()); }

VerifyResult Verify(std::string_view text, std::string_view verifyKeyHex) {
  checkResult in = checkIntegrity(text);
  checkResult portal = checkPortal(text, verifyKeyHex);
  // With the integrity check passed, a missing portal comment still passes, but one that is
  // present must match. A failed integrity check decides alone, and the portal check decides alone
  // only when there is no integrity comment.
  if (in.present && in.passed) {
    if (!portal.present) return {in.message + "\n" + std::string(kNoPortal), true};
    if (portal.passed) return {in.message + "\n" + portal.message, true};
    return {portal.message, false};
  }
  if (in.present) return {in.message, false};
  if (portal.present) return {portal.message, portal.passed};
  return {std::string(kNoPortal), false};
}

}  // namespace tarnwick::report
