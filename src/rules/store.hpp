#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rules/keys.hpp"
#include "rules/pack.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/time.hpp"

namespace tarnwick::rules {

// File names inside the rules folder.
inline constexpr std::string_view kCurrentFile = "rules.trp";
inline constexpr std::string_view kPreviousFile = "rules.previous.trp";
inline constexpr std::string_view kInstalledFile = "rules.installed";
inline constexpr std::string_view kCheckedFile = "rules.checked";
inline constexpr std::string_view kClockFile = "rules.clock";

// Limits of a download.
inline constexpr size_t kMaxDownload = 8u << 20;
inline constexpr util::Duration kUpdateTimeout = std::chrono::seconds(8);
inline constexpr util::Duration kAutoUpdateTimeout = std::chrono::seconds(2);

// The rules folder: "heronvale/tarnwick" under the configuration base.
Result<std::string> Dir();

// The pack in use: the installed pack when it opens and suits this engine,
// else the built-in pack.  Fails only when the built-in pack does not open.
Result<Pack> Load(const std::string& dir, const Trust& trust = BuiltinTrust());

// Verifies data and installs it as the current pack, keeping the pack in use
// as the previous one.
Result<Pack> Import(const std::string& dir, std::string_view data, bool force, const Trust& trust = BuiltinTrust());

// Re-installs the previous pack (which makes the current one the previous).
Result<Pack> Rollback(const std::string& dir, const Trust& trust = BuiltinTrust());

struct UpdateResult {
  // The pack in use afterwards: the new one, or what Load gives.
  Pack pack;
  std::optional<Error> error;
};

// Downloads the latest pack from url and imports it.  Without a client, one
// with an 8-second time-out is used.
UpdateResult Update(const std::string& dir, const std::string& url, const util::HTTPClient* client = nullptr,
                    const Trust& trust = BuiltinTrust());

// At most one automatic update a day; returns the error text of a failed
// attempt, or an empty text.
std::string MaybeAuto(const std::string& dir, const std::string& url = Endpoint(),
                      const Trust& trust = BuiltinTrust());

// Records now as the latest time seen and returns the time to use as now,
// which never goes back before an earlier recorded time.
util::Time NoteClock(const std::string& dir, const util::Time& now);

// "Rules are N days old; ..." once the pack is stale_days old, else empty.
// A zero now means the current time.
std::string StaleWarning(const util::Time& now, const Pack& pack);

}  // namespace tarnwick::rules
