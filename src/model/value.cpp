/*
 * Implements reading, converting and comparing for Value. Reading accessors never fail: they
 * convert between number kinds, clamp what does not fit and give a neutral result for other kinds.
 * Equality brings integers and whole floats to one 128-bit form.
 */
#include "model/value.hpp"

#include <cmath>
#include <limits>

namespace tarnwick::model {

namespace {

// Accessors that return references point here when the kind does not match, so these objects must
// outlive the calls.
const std::string kEmptyString;
const Value::Array kEmptyArray;
const Value::Object kEmptyObject;

// An integral float as a 128-bit integer, when it is one and in range.
bool floatAsInteger(double d, __int128& out) {
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  // The bounds are -2^63, included, and 2^64, excluded: the joint range of Int and Uint. No
  // integer kind could equal a float beyond them.
  if (d < -9223372036854775808.0 || d >= 18446744073709551616.0) return false;
  out = static_cast<__int128>(d);
  return true;
}

bool numberAsInteger(const Value& v, __int128& out) {
  switch (v.kind()) {
    case Value::Kind::Int: out = v.asInt(); return true;
    case Value::Kind::Uint: out = v.asUint(); return true;
    case Value::Kind::Float: return floatAsInteger(v.asFloat(), out);
    default: return false;
  }
}

}  // namespace

bool Value::asBool() const {
  auto p = std::get_if<bool>(&v_);
  return p && *p;
}

int64_t Value::asInt() const {
  switch (kind()) {
    case Kind::Int: return std::get<int64_t>(v_);
    case Kind::Uint: {
      uint64_t u = std::get<uint64_t>(v_);
      return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    }
    case Kind::Float: {
      double d = std::get<double>(v_);
      if (!std::isfinite(d)) return 0;
      if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      // The literal rounds to 2^63 as a double, so >= catches the first value whose cast would be
      // undefined. Below it the cast truncates: -3.7 gives -3.
      if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      return static_cast<int64_t>(d);
    }
    default: return 0;
  }
}

uint64_t Value::asUint() const {
  switch (kind()) {
    case Kind::Int: {
      int64_t i = std::get<int64_t>(v_);
      return i < 0 ? 0 : uint64_t(i);
    }
    case Kind::Uint: return std::get<uint64_t>(v_);
    case Kind::Float: {
      double d = std::get<double>(v_);
      if (!std::isfinite(d) || d <= 0) return 0;
      // This literal rounds to 2^64, so the cast below only sees values that fit.
      if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
      return static_cast<uint64_t>(d);
    }
    default: return 0;
  }
}

double Value::asFloat() const {
  switch (kind()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 gives 9007199254740992. Equality
    // avoids this route for integers.
    case Kind::Int: return double(std::get<int64_t>(v_));
    case Kind::Uint: return double(std::get<uint64_t>(v_));
    case Kind::Float: return std::get<double>(v_);
    default: return 0;
  }
}

const std::string& Value::asString() const {
  auto p = std::get_if<std::string>(&v_);
  return p ? *p : kEmptyString;
}

const Value::Array& Value::asArray() const {
  auto p = std::get_if<Array>(&v_);
  return p ? *p : kEmptyArray;
}

const Value::Object& Value::asObject() const {
  auto p = std::get_if<Object>(&v_);
  return p ? *p : kEmptyObject;
}

Value::Array& Value::array() {
  // Any earlier content of another kind is discarded, so check the kind first if it matters.
  if (!isArray()) v_ = Array{};
  return std::get<Array>(v_);
}

Value::Object& Value::object() {
  if (!isObject()) v_ = Object{};
  return std::get<Object>(v_);
}

bool operator==(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) {
    // Two floats are compared directly, which covers fractions; NaN equals nothing, itself
    // included.
    if (a.kind() == Value::Kind::Float && b.kind() == Value::Kind::Float) return a.asFloat() == b.asFloat();
    __int128 x, y;
    // 128 bits hold both ranges, so Int -1 and Uint 18446744073709551615 stay different. x and y
    // are set only when their flag is true.
    bool ix = numberAsInteger(a, x), iy = numberAsInteger(b, y);
    if (ix && iy) return x == y;
    // One side is a non-integral float (or out of range): the other side,
    // an integer, cannot equal it unless both are the same float.
    return false;
  }
  // The variant compares kinds first, then contents; elements of arrays and objects come back
  // through this operator, so [1] equals [1.0].
  return a.v_ == b.v_;
}

}  // namespace tarnwick::model
