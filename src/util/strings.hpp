#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::util {

// A double-quoted string with backslash escapes, as "%q" writes it:
// \" \\ \n \t \r, other control bytes and invalid UTF-8 as \xNN, DEL and
// non-printing code points as \u/\U escapes.
std::string Quote(std::string_view s);

// Decodes the UTF-8 sequence at s[i] into cp and returns its length, or 0
// when it is not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeRune(std::string_view s, size_t i, char32_t& cp);

// The value of one hex digit of either case, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view s);
std::string_view TrimSpace(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace tarnwick::util
