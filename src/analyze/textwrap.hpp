#pragma once

// Measuring, wrapping and colouring terminal text: code points rather than
// bytes, ANSI colour sequences taking no room.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::analyze {

inline constexpr std::string_view kReset = "\x1b[0m";

std::vector<std::string> wrapParagraph(std::string_view text, int width, int indent, int hang);
std::vector<std::string> wrapWithPrefix(std::string_view prefix, std::string_view text, int width);
// Chunks of exactly max code points, the last one shorter.
std::vector<std::string> splitLong(std::string_view word, int max);
// Code points, not counting ANSI colour sequences; invalid bytes count one each.
int visibleWidth(std::string_view text);
// 1234567 -> "1,234,567".
std::string fmtComma(uint64_t n);
// The line with the label at its start coloured for sev, when it is there.
std::string paintLabel(std::string_view line, std::string_view label, std::string_view sev);
// The text with the control characters that would drive a terminal made
// harmless: white-space controls become a space; every other C0 or C1
// control (ESC among them), DEL and a stray byte in the C1 range become "?".
std::string terminalSafe(std::string_view text);
// Number of code points; a byte outside valid UTF-8 counts as one.
int codePoints(std::string_view text);
// n blanks; none for n below 1.
std::string pad(int n);
// The ANSI colour sequence of a severity word.
std::string_view colourOf(std::string_view severity);

}  // namespace tarnwick::analyze
