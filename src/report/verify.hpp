#pragma once

#include <string>
#include <string_view>

namespace tarnwick::report {

// One of the two checks of a saved report.
struct checkResult {
  bool present = false;
  bool passed = false;
  std::string message;
};

struct VerifyResult {
  std::string message;  // one or two lines, no final newline
  bool passes = false;
};

// The integrity comment against the text before it.
checkResult checkIntegrity(std::string_view text);
// The portal signature against the text before it, with the Ed25519 public
// key given as 64 hexadecimal digits (anything else counts as no key).
checkResult checkPortal(std::string_view text, std::string_view verifyKeyHex);

// Both checks and their combined verdict, with the build's portal verify key.
VerifyResult Verify(std::string_view text);
VerifyResult Verify(std::string_view text, std::string_view verifyKeyHex);

// The build's portal verify key (64 hex digits), or empty.
std::string_view portalVerifyKey();

}  // namespace tarnwick::report
