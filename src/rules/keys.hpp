#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::rules {

// What a pack is checked against: the verifying keys and the pack that is
// used when no valid installed pack exists (which must verify with them).
// The program uses BuiltinTrust(); tests bring keys of their own.
struct Trust {
  // Raw 32-byte Ed25519 public keys, tried in order.
  std::vector<std::string> keys;
  std::string builtin;
};

// The two verifying keys built into the program.  A key setting that is not
// 64 hexadecimal digits stops the program the first time the keys are needed.
const std::vector<std::string>& VerifyKeys();
// The verifying keys from their hexadecimal texts.
Result<std::vector<std::string>> parseVerifyKeys(std::span<const std::string_view> hexKeys);

// The signed pack compiled into the program.
std::string_view BuiltinPack();

const Trust& BuiltinTrust();

// The latest-pack download address: the build setting's base URL with the
// fixed path.
std::string Endpoint();
inline constexpr std::string_view kEndpointPath = "/rules/tarnwick-rules-latest.trp";

}  // namespace tarnwick::rules
