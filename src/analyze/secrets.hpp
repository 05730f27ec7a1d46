#pragma once

// The credential scanner that the accumulator runs on every frame, whatever
// modules are on, and the "secret-present" findings made from its hits.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/frame.hpp"
#include "model/document.hpp"

namespace tarnwick::analyze {

struct acc;

// Credential kinds, in ascending byte order (the order of their findings).
inline constexpr std::string_view kFTPPass = "FTP PASS";
inline constexpr std::string_view kHTTPBasic = "HTTP Basic";
inline constexpr std::string_view kHTTPDigest = "HTTP Digest";
inline constexpr std::string_view kSNMPCommunity = "SNMP community";
inline constexpr std::array<std::string_view, 4> kSecretKinds = {kFTPPass, kHTTPBasic, kHTTPDigest, kSNMPCommunity};
// Hits kept per kind: a finding shows the frames of the first 8, and counts
// the rest in secretCounts.
inline constexpr size_t kSecretHitsKept = 8;

// Where a credential was seen.
struct secretHit {
  uint64_t frame = 0;
  std::string file;  // the capture path as passed to the run
  std::string kind;
  std::string vlan;  // the frame's VLAN label
};

// What the scanner found in one frame.  token views the frame's payload.
struct secretMatch {
  bool found = false;
  size_t kindIndex = 0;  // into kSecretKinds
  std::string_view kind;
  std::string_view token;
};

// Looks for an SNMPv1/v2c community on UDP port 161, else for HTTP Basic or
// Digest authorization or an FTP PASS command in the first 400 payload bytes.
secretMatch secretIn(const decode::Frame& f);

// The token at the start of text: white space trimmed, cut at the first
// blank, carriage return, line feed or tab, at most 200 bytes.
std::string_view tokenAfter(std::string_view text);

// An SNMP message header: the version field and the community string.
struct snmpHeader {
  int version = -1;
  std::string_view community;  // views the payload
  bool ok = false;  // version 0 or 1: SNMPv1 or v2c
};
snmpHeader snmpVersion(std::span<const uint8_t> payload);

// One "secret-present" finding per credential kind, kinds in byte order.
// Empty when the "secrets" module is off.
std::vector<model::Finding> secretFindings(const acc& a);

}  // namespace tarnwick::analyze
