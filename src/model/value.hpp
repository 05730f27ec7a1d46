#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::model {

// Any JSON value: what a finding's "values" map holds.  Modules put numbers,
// texts, booleans and lists of them here; the kind decides how the value is
// written (an Int 3 as 3, a Float 0.25 as 0.25, a Float 150.0 as 150).
//
// After a trip through JSON text a number comes back by its written form:
// integers (also integral floats such as 150) as Int, or Uint beyond the
// int64 range, everything else as Float.  Equality therefore compares
// numbers by value, whatever their kind.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) {
    if constexpr (std::is_signed_v<T>)
      v_ = static_cast<int64_t>(n);
    else
      v_ = static_cast<uint64_t>(n);
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // A list of anything a Value can be made of: {"a", "b"} texts, frame
  // numbers, ...  An empty vector is the empty list [], not null.
  template <typename T>
    requires(!std::same_as<T, Value> && std::constructible_from<Value, const T&>)
  Value(const std::vector<T>& xs) : v_(Array(xs.begin(), xs.end())) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Uint || kind() == Kind::Float; }

  // Accessors return a neutral value (false, 0, "", empty) for another kind.
  bool asBool() const;
  int64_t asInt() const;    // numbers converted, floats truncated
  uint64_t asUint() const;  // numbers converted; negative gives 0
  double asFloat() const;   // any number
  const std::string& asString() const;
  const Array& asArray() const;
  const Object& asObject() const;
  Array& array();    // turns a non-array into an empty array first
  Object& object();  // turns a non-object into an empty object first

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

}  // namespace tarnwick::model
