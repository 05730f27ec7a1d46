#pragma once

#include <span>
#include <string>

#include "cli/tarnwick_cmd.hpp"
#include "rules/keys.hpp"
#include "util/error.hpp"

namespace tarnwick::cli {

// The "rules" command.
int cmdRules(std::span<const std::string> args, Streams& io);
// The same against the given keys and built-in pack, updating from endpoint.
int cmdRulesWith(std::span<const std::string> args, Streams& io, const rules::Trust& trust,
                 const std::string& endpoint);
// "rules sign": writes a pack signed with a seed file's key.
int cmdRulesSign(std::span<const std::string> args, Streams& io);
// A seed file holds 64 hexadecimal digits (surrounding white space allowed)
// or exactly 32 raw bytes.
Result<std::string> readSeedFile(const std::string& path);

}  // namespace tarnwick::cli
