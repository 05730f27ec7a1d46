#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::util {

// A small JSON writer whose bytes are stable: keys in the order written,
// two-space indentation or compact, "<", ">" and "&" as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD, integers as
// integers and floats in shortest round-trip form (150, 0.25, 1e-07).
class JSONWriter {
 public:
  explicit JSONWriter(bool indent = true) : indent_(indent) {}

  JSONWriter& BeginObject();
  JSONWriter& EndObject();
  JSONWriter& BeginArray();
  JSONWriter& EndArray();
  JSONWriter& Key(std::string_view k);
  JSONWriter& String(std::string_view v);
  JSONWriter& Int(int64_t v);
  JSONWriter& Uint(uint64_t v);
  JSONWriter& Float(double v);
  JSONWriter& Bool(bool v);
  JSONWriter& Null();

  // Shorthands for a key and its value.
  JSONWriter& Field(std::string_view k, std::string_view v) { return Key(k).String(v); }
  JSONWriter& Field(std::string_view k, const char* v) { return Key(k).String(v); }
  JSONWriter& Field(std::string_view k, const std::string& v) { return Key(k).String(v); }
  JSONWriter& Field(std::string_view k, bool v) { return Key(k).Bool(v); }
  JSONWriter& Field(std::string_view k, int v) { return Key(k).Int(v); }
  JSONWriter& Field(std::string_view k, long v) { return Key(k).Int(v); }
  JSONWriter& Field(std::string_view k, long long v) { return Key(k).Int(v); }
  JSONWriter& Field(std::string_view k, unsigned v) { return Key(k).Uint(v); }
  JSONWriter& Field(std::string_view k, unsigned long v) { return Key(k).Uint(v); }
  JSONWriter& Field(std::string_view k, unsigned long long v) { return Key(k).Uint(v); }
  JSONWriter& Field(std::string_view k, double v) { return Key(k).Float(v); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  JSONWriter& open(char bracket);
  JSONWriter& close(char bracket);
  void beforeValue();
  void newline();

  bool indent_;
  std::string out_;
  // Per open container: number of items written so far.
  std::vector<int> counts_;
  bool afterKey_ = false;
};

// The JSON string literal for s, quotes included.
std::string JSONQuote(std::string_view s);
void AppendJSONString(std::string& out, std::string_view s);
// Shortest round-trip text of a float as JSON writes it.
std::string JSONFloat(double v);

}  // namespace tarnwick::util
