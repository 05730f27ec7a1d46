/*
 * Measures, splits and wraps UTF-8 text for a terminal, colours it, and replaces control
 * characters. Text is walked with util::DecodeRune, and a byte it rejects counts as one position,
 * so the loops keep moving on bad input. The two wrappers cut text into words, pass overlong words
 * through splitLong, and fill each line while counting columns. A column here means a code point,
 * so double-width and combining characters get no special treatment. No state is kept between
 * calls.
 */
#include "analyze/textwrap.hpp"

#include <algorithm>

#include "model/document.hpp"
#include "util/strings.hpp"

namespace tarnwick::analyze {

namespace {

// Length in bytes of the valid UTF-8 sequence at s[i], or 0 when the byte
// there does not start one.
size_t utf8Len(std::string_view s, size_t i) {
  char32_t ignored;
  return util::DecodeRune(s, i, ignored);
}

// The no-break spaces 0xA0 and 0x202F are in the set too, so fields() splits a text at them like
// at a plain blank.
bool isSpace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The words of a text, split at runs of white space.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t l = util::DecodeRune(s, i, cp);
    bool space = l && isSpace(cp);
    if (!l) l = 1;
    if (space) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += l;
  }
  // A word that runs to the end of the text has no space after it to close it, so it is added
  // here.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// Number of code points; a byte outside valid UTF-8 counts as one.
int codePoints(std::string_view s) {
  int n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    size_t l = utf8Len(s, i);
    i += l ? l : 1;
  }
  return n;
}

std::string pad(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// The views refer to string literals and stay valid after the call. A severity outside the four
// tested words gets cyan.
std::string_view colourOf(std::string_view severity) {
  std::string c = model::canonicalSeverity(severity);
  if (c == "Critical") return "\x1b[1;31m";
  if (c == "High") return "\x1b[31m";
  if (c == "Medium") return "\x1b[33m";
  if (c == "Low") return "\x1b[32m";
  return "\x1b[36m";
}

std::vector<std::string> splitLong(std::string_view word, int max) {
  // With max at 0 the test below would match before the first character and emit an empty chunk.
  if (max < 1) max = 1;
  std::vector<std::string> out;
  size_t start = 0;
  int n = 0;
  for (size_t i = 0; i < word.size();) {
    // The test comes before the next character is read, so a cut falls between code points:
    // "abcdefg" with max 3 gives "abc", "def" and "g". An empty word gives no chunks.
    if (n == max) {
      out.emplace_back(word.substr(start, i - start));
      start = i;
      n = 0;
    }
    size_t l = utf8Len(word, i);
    i += l ? l : 1;
    n++;
  }
  if (start < word.size()) out.emplace_back(word.substr(start));
  return out;
}

int visibleWidth(std::string_view s) {
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t m = s.find('m', i + 2);
      // A colour sequence without its closing m hides the rest of the text, so counting stops
      // there.
      if (m == std::string_view::npos) break;
      i = m + 1;
      continue;
    }
    size_t l = utf8Len(s, i);
    i += l ? l : 1;
    n++;
  }
  return n;
}

std::vector<std::string> wrapParagraph(std::string_view text, int width, int indent, int hang) {
  if (width < 1) width = 80;
  if (indent < 0 || indent >= width) indent = 0;
  if (hang < 0 || hang >= width) hang = 0;
  auto words = fields(text);
  if (words.empty()) return {pad(indent)};
  // A chunk has to fit on the first line as well as on a continuation line, so the deeper of the
  // two indents sets the limit: width 80, indent 2 and hang 4 give 76.
  int limit = std::max(std::min(width - hang, width - indent), 1);
  std::vector<std::string> lines;
  std::string line = pad(indent);
  // c is the column reached and s the column where the current line's text starts; c > s means the
  // line already holds a word.
  int c = indent, s = indent;
  for (auto word : words) {
    std::vector<std::string> chunks;
    if (codePoints(word) > limit) chunks = splitLong(word, limit);
    else chunks.emplace_back(word);
    for (const auto& chunk : chunks) {
      int e = codePoints(chunk);
      // The 1 is the blank before the chunk. With width 10, indent 2 and hang 4, "alpha" ends at
      // column 7, and "beta" would need 7 + 1 + 4 = 12, so it moves to the next line. The c > s
      // part keeps an indent without words from being pushed as a line.
      if (c > s && c + 1 + e > width) {
        lines.push_back(std::move(line));
        line = pad(hang);
        c = s = hang;
      }
      if (c > s) {
        line += ' ';
        c++;
      }
      line += chunk;
      c += e;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> wrapWithPrefix(std::string_view prefix, std::string_view text, int width) {
  if (width < 1) width = 80;
  std::string whole = std::string(prefix) + std::string(text);
  if (visibleWidth(whole) <= width) return {whole};
  int p = codePoints(prefix);
  // With 8 columns or fewer left beside the prefix, aligning under it would give a very narrow
  // strip, so prefix and text are wrapped together with a hang of 4.
  if (p >= width - 8) return wrapParagraph(util::TrimSpace(whole), width, 0, 4);
  auto words = fields(text);
  if (words.empty()) return {std::string(prefix)};
  int limit = std::max(width - p, 1);
  std::vector<std::string> lines;
  std::string line(prefix);
  int c = p;
  for (auto word : words) {
    for (const auto& chunk : splitLong(word, limit)) {
      int e = codePoints(chunk);
      if (c > p && c + 1 + e > width) {
        lines.push_back(std::move(line));
        // Later lines are indented by the width of the prefix, so their text lines up under the
        // first line's text.
        line = pad(p);
        c = p;
      }
      if (c > p) {
        line += ' ';
        c++;
      }
      line += chunk;
      c += e;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

std::string fmtComma(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  size_t lead = digits.size() % 3;
  // The first group takes the digits left over from groups of three: 45678 has 5 digits, so lead
  // is 2 and the result "45,678". Six digits leave 0, which has to become 3 to avoid a leading
  // comma.
  if (lead == 0) lead = 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

std::string terminalSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t l = util::DecodeRune(s, i, cp);
    if (l == 0) {
      // Not UTF-8; a terminal set to an 8-bit character set reads 0x80-0x9F as controls.
      auto b = static_cast<unsigned char>(s[i]);
      out += b >= 0x80 && b <= 0x9F ? '?' : s[i];
      i++;
      continue;
    }
    // This test has to come before the next one, whose ranges also cover these codes and would
    // turn them into "?".
    if (cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85)
      out += ' ';
    else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
      out += '?';
    else
      out.append(s, i, l);
    i += l;
  }
  return out;
}

std::string paintLabel(std::string_view line, std::string_view label, std::string_view sev) {
  std::string prefix = "  " + std::string(label);
  if (!line.starts_with(prefix)) return std::string(line);
  std::string out = "  ";
  out += colourOf(sev);
  out += label;
  out += kReset;
  out += line.substr(prefix.size());
  return out;
}

}  // namespace tarnwick::analyze
