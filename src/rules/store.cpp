/*
 * Chooses, installs and refreshes the rule pack kept in one folder, and keeps the time records
 * beside it. Update passes downloaded bytes to Import, and Rollback passes it the previous file;
 * Import verifies them with Open before writing. Load verifies the installed file again on each
 * call and falls back to the built-in pack. Writes cast to void may fail without failing the call:
 * in Import only creating the folder and writing the current pack must succeed.
 */
#include "rules/store.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "appdir/appdir.hpp"
#include "util/io.hpp"
#include "util/strings.hpp"
#include "util/version.hpp"

namespace tarnwick::rules {
namespace {

constexpr int64_t kDefaultStaleDays = 120;

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// A whole decimal number, surrounding white space allowed.
std::optional<int64_t> parseInt(std::string_view s) {
  s = util::TrimSpace(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The parse must reach the end of the text, so "12x" gives no value instead of 12.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> readUnixTime(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return std::nullopt;
  return parseInt(*data);
}

void writeUnixTime(const std::string& path, int64_t t) {
  (void)util::WriteFileAtomic(path, std::to_string(t) + "\n", 0600);
}

// The result of an update that installed nothing. The pack stays empty if not even the built-in
// one opens.
UpdateResult inUse(const std::string& dir, const Trust& trust, std::optional<Error> err) {
  UpdateResult r;
  if (auto p = Load(dir, trust)) r.pack = std::move(*p);
  r.error = std::move(err);
  return r;
}

}  // namespace

Result<std::string> Dir() {
  auto base = appdir::ConfigBase();
  if (!base) return Fail(base.error());
  return join(join(*base, "heronvale"), "tarnwick");
}

Result<Pack> Load(const std::string& dir, const Trust& trust) {
  // The built-in pack is opened first even if an installed one will be used, so a bad built-in
  // pack always shows as an error, and the fallbacks below have it ready.
  auto builtin = Open(trust.builtin, trust.keys);
  if (!builtin) return Fail(builtin.error());
  if (dir.empty()) return builtin;
  auto data = util::ReadFile(join(dir, kCurrentFile));
  if (!data) return builtin;
  auto installed = Open(*data, trust.keys);
  // An installed pack that needs a newer engine is passed over without an error, and its file is
  // left in place.
  if (!installed || engineOlder(*installed)) return builtin;
  return installed;
}

Result<Pack> Import(const std::string& dir, std::string_view data, bool force, const Trust& trust) {
  auto pack = Open(data, trust.keys);
  if (!pack) return Fail(pack.error());
  if (engineOlder(*pack))
    return Fail(fmt::format("rule pack needs engine {} or newer. Your installed rules keep working.", pack->MinEngine));

  auto current = Load(dir, trust);
  // An equal version passes, so the same pack can be installed again without force.
  if (current && !current->Version.empty() && versionLess(pack->Version, current->Version) && !force)
    return Fail("rule pack is older than the one installed; run rules rollback to use a signed older pack");

  if (auto made = util::MkdirAll(dir); !made) return Fail(made.error());
  // Must come before the current file is replaced. The bytes are those of the pack in use, so the
  // built-in pack is saved when no installed one was usable.
  if (current && !current->Raw.empty()) (void)util::WriteFileAtomic(join(dir, kPreviousFile), current->Raw, 0600);
  if (auto w = util::WriteFileAtomic(join(dir, kCurrentFile), data, 0600); !w) return Fail(w.error());
  (void)util::WriteFileAtomic(join(dir, kInstalledFile), pack->Version + "\n", 0600);
  return pack;
}

Result<Pack> Rollback(const std::string& dir, const Trust& trust) {
  auto data = util::ReadFile(join(dir, kPreviousFile));
  if (!data) return Fail("there is no previous signed rule pack to restore");
  // The previous file is already in memory here, as Import overwrites it with the pack in use; a
  // second rollback therefore swaps back. force lifts only the version order, while the signature
  // and engine tests still apply.
  return Import(dir, *data, true, trust);
}

UpdateResult Update(const std::string& dir, const std::string& url, const util::HTTPClient* client,
                    const Trust& trust) {
  util::HTTPClient fallback(kUpdateTimeout);
  if (!client) client = &fallback;
  // Anything but https (or plain http to this machine) is never fetched.
  if (!util::FetchAllowed(url)) return inUse(dir, trust, std::nullopt);

  auto resp = client->Get(url, {}, kMaxDownload);
  if (!resp)
    return inUse(dir, trust,
                 Error(fmt::format("rule update did not download ({}). Your installed rules keep working.",
                                   resp.error().message)));
  if (resp->status != 200)
    return inUse(dir, trust,
                 Error(fmt::format("rule update returned {}. Your installed rules keep working.", resp->statusText)));

  // A body over the limit has been cut; it then fails the length check.
  auto pack = Import(dir, resp->body, false, trust);
  if (!pack) return inUse(dir, trust, pack.error());
  return UpdateResult{std::move(*pack), std::nullopt};
}

std::string MaybeAuto(const std::string& dirIn, const std::string& url, const Trust& trust) {
  // Only the exact value "1" turns automatic updates off.
  if (const char* off = std::getenv("TARNWICK_NO_RULES_UPDATE"); off && std::string_view(off) == "1") return {};
  std::string dir = dirIn;
  if (dir.empty()) {
    auto d = Dir();
    if (!d) return {};
    dir = *d;
  }
  int64_t now = util::Time::Now().sec;
  std::string checked = join(dir, kCheckedFile);
  // A recorded time in the future also counts as less than a day ago.
  if (auto last = readUnixTime(checked); last && *last > now - 24 * 3600) return {};

  // Recorded before trying, so that a failed attempt also waits a day.
  (void)util::MkdirAll(dir);
  writeUnixTime(checked, now);
  util::HTTPClient client(kAutoUpdateTimeout);
  auto r = Update(dir, url, &client, trust);
  // A url that Update may not fetch carries no error, so it gives an empty text just as a
  // successful update does.
  return r.error ? r.error->message : std::string();
}

util::Time NoteClock(const std::string& dir, const util::Time& now) {
  if (dir.empty()) return now;
  std::string path = join(dir, kClockFile);
  auto recorded = readUnixTime(path);
  (void)util::MkdirAll(dir);
  // The later record is returned and stays in the file: with 2000 recorded and 1500 now, the
  // result is 2000.
  if (recorded && *recorded > now.sec) return util::Time::Unix(*recorded);
  // Every run rewrites the record: syncing it each time would cost more than
  // a short analysis takes, and a record lost to a crash only lets the
  // clock run back once.
  (void)util::WriteFileAtomic(path, std::to_string(now.sec) + "\n", 0600, util::Sync::BestEffort);
  return now;
}

std::string StaleWarning(const util::Time& nowIn, const Pack& pack) {
  int64_t threshold = kDefaultStaleDays;
  // A missing table, text that is not a whole number, or a value below 1 keeps the default of 120
  // days.
  if (auto v = parseInt(pack.Table("stale_days")); v && *v >= 1) threshold = *v;
  util::Time now = nowIn.IsZero() ? util::Time::Now() : nowIn;
  if (pack.Created.IsZero()) return {};
  // Whole days of 24 hours; comparing days keeps a huge threshold from
  // overflowing a duration.
  int64_t days = std::chrono::duration_cast<std::chrono::hours>(now.Sub(pack.Created)).count() / 24;
  // With a threshold of 120, an age of 119 days and 23 hours counts as 119 and gives no warning;
  // exactly 120 days does.
  if (days < threshold) return {};
  return fmt::format("Rules are {} days old; run tarnwick rules update.", days);
}

}  // namespace tarnwick::rules
