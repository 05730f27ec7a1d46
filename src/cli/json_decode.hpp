#pragma once

// Strict reading of the small JSON files the commands keep (configuration,
// saved profiles): null is an empty value, a value of another type is
// nlohmann's type error, naming the key it was found under.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnwick::cli {

// where is empty for the document itself.
[[noreturn]] inline void jsonTypeError(const nlohmann::json& v, std::string_view where, std::string_view want) {
  std::string prefix = where.empty() ? std::string() : std::string(where) + ": ";
  throw nlohmann::json::type_error::create(
      302, prefix + "type must be " + std::string(want) + ", but is " + v.type_name(), &v);
}

inline std::string jsonTextOrEmpty(const nlohmann::json& v, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_string()) jsonTypeError(v, key, "string");
  return v.get<std::string>();
}

}  // namespace tarnwick::cli
