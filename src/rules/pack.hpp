#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tarnwick::rules {

// One upstream data source of a pack; carried, not interpreted.
struct Source {
  std::string Name;
  std::string Version;
  std::string Retrieved;
  std::string SHA256;

  friend bool operator==(const Source&, const Source&) = default;
};

// An opened, verified rule pack as the rest of the program sees it.
struct Pack {
  std::string Version;
  std::string MinEngine;
  // The created date at midnight UTC.
  util::Time Created;
  std::string CreatedText;
  std::vector<Source> Sources;
  std::map<std::string, std::string> Tables;
  std::vector<std::string> Canaries;
  // The whole pack file as read, so that it can be kept as the previous pack.
  std::string Raw;

  // "Rules last updated: 2026-01-02 (pack 1.2.0)".
  std::string Text() const;
  // The table's content, or empty when the pack has no such table.
  std::string Table(std::string_view name) const;
};

// File layout: magic, Ed25519 signature, payload length, payload.
inline constexpr std::string_view kPackMagic = "TRP1";
inline constexpr size_t kPackHeaderSize = 72;
// Every payload byte is XOR-ed with this, so that a pack is not mistaken for
// (or casually edited as) a plain gzip file.
inline constexpr uint8_t kPackMask = 0xA7;

// Writes a pack file.  privateKey is 64 bytes: the Ed25519 seed followed by
// its public key.
Result<std::string> Sign(std::string_view privateKey, const Pack& pack);

// Verifies and reads a pack file.  keys are raw 32-byte Ed25519 public keys,
// tried in order.
Result<Pack> Open(std::string_view data, std::span<const std::string> keys);

// Dotted version order: digits of each part form its number, other
// characters are ignored, missing parts count as 0.
bool versionLess(std::string_view a, std::string_view b);
// The running program is older than the pack's minimum engine.
bool engineOlder(const Pack& pack);

// "YYYY-MM-DD" as midnight UTC; a real calendar date is required.
Result<util::Time> parseDate(std::string_view text);
// The UTC date of t as "YYYY-MM-DD".
std::string formatDate(const util::Time& t);

}  // namespace tarnwick::rules
