#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/addr.hpp"

namespace tarnwick::cli {

// The options whose following argument is a secret, compared in lower case.
bool secretOption(std::string_view arg);

// Masks secrets in one text: option values, labelled values, bearer tokens,
// chat webhook and push service URLs; with addresses also MAC and IP
// addresses (scrubAddresses).
std::string redactLog(std::string_view text, bool addresses);
// A list of the same length: the argument after a secret-bearing option
// becomes "[redacted]", every other one is masked with redactLog.
std::vector<std::string> redactArgs(std::span<const std::string> args, bool addresses);
// MAC addresses become "[redacted-mac]", IP addresses not kept by keepIP
// "[redacted-ip]".
std::string scrubAddresses(std::string_view text);

// The IPv4 documentation networks, also written as IPv4-mapped IPv6.
bool documentationIP(const util::IPAddr& a);
// Addresses that say nothing about a network and stay in the log:
// documentation, loopback, multicast and the unspecified address.
bool keepIP(const util::IPAddr& a);

}  // namespace tarnwick::cli
