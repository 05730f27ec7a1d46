/*
 * Checks and reads hexadecimal text, drops separators and changes case.
 */
#pragma once

// Small text helpers the registry reader and the lookup share.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::mac {

inline bool isHex(std::string_view s) {
  // isxdigit is undefined for negative values, hence the cast. An empty text doesn't count as
  // hexadecimal.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

inline std::optional<uint64_t> parseHex(std::string_view s, int maxBits) {
  if (!isHex(s)) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // With maxBits 24, ffffff passes and 1000000 is refused. The first test avoids a shift by 64,
  // which would be undefined.
  if (maxBits < 64 && v >> maxBits) return std::nullopt;
  return v;
}

inline std::string strip(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tarnwick::mac
