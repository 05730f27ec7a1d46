/*
 * Builds JSON text by appending to one string as calls arrive, with no tree in between. Value and
 * key calls pass through beforeValue, which uses counts_, one item counter per open container, and
 * afterKey_ to decide whether a comma and a line break come first. Calls must therefore nest
 * properly: inside an object a Key goes before its value, and an End call answers the innermost
 * Begin. The string and number helpers hold no state and also work without a writer.
 */
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "util/strings.hpp"

namespace tarnwick::util {

// Appends to out without clearing it. Plain ASCII is handled byte by byte; from 0x80 on,
// DecodeRune decides how many bytes belong together.
void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          // "<", ">" and "&" too, so that the text is safe inside HTML.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    char32_t cp;
    size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      // Skip one byte, not the presumed sequence, so that a valid character right after a broken
      // lead byte survives.
      out += "\xEF\xBF\xBD";
      i++;
    } else if (cp == 0x2028) {
      out += "\\u2028";
      i += n;
    } else if (cp == 0x2029) {
      out += "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

std::string JSONQuote(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

std::string JSONFloat(double v) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  double a = std::fabs(v);
  // Fixed notation for 1e300 would need 301 digits; these bounds keep the text well inside buf.
  auto fmt = (a < 1e-6 || a >= 1e21) ? std::chars_format::scientific : std::chars_format::fixed;
  auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, r.ptr);
}

void JSONWriter::newline() {
  if (!indent_) return;
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

// A value after its key is not counted, because the key was already counted as the item. At the
// top level counts_ is empty and nothing is added.
void JSONWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!counts_.empty()) {
    if (counts_.back() > 0) out_ += ',';
    counts_.back()++;
    newline();
  }
}

JSONWriter& JSONWriter::open(char bracket) {
  beforeValue();
  out_ += bracket;
  counts_.push_back(0);
  return *this;
}

// An empty container closes on the line it opened on.
JSONWriter& JSONWriter::close(char bracket) {
  // Needs an open container. The count is popped before newline() so that the bracket lines up
  // with the line that opened it.
  int n = counts_.back();
  counts_.pop_back();
  if (n > 0) newline();
  out_ += bracket;
  return *this;
}

JSONWriter& JSONWriter::BeginObject() { return open('{'); }
JSONWriter& JSONWriter::EndObject() { return close('}'); }
JSONWriter& JSONWriter::BeginArray() { return open('['); }
JSONWriter& JSONWriter::EndArray() { return close(']'); }

JSONWriter& JSONWriter::Key(std::string_view k) {
  beforeValue();
  AppendJSONString(out_, k);
  out_ += indent_ ? ": " : ":";
  // Set after beforeValue has run: the comma belongs before the key, and the next value must
  // follow the colon directly.
  afterKey_ = true;
  return *this;
}

JSONWriter& JSONWriter::String(std::string_view v) {
  beforeValue();
  AppendJSONString(out_, v);
  return *this;
}

JSONWriter& JSONWriter::Int(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

JSONWriter& JSONWriter::Uint(uint64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

JSONWriter& JSONWriter::Float(double v) {
  beforeValue();
  out_ += JSONFloat(v);
  return *this;
}

JSONWriter& JSONWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JSONWriter& JSONWriter::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace tarnwick::util
