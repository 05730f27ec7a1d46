/*
 * Implements the profile command and the lookup of named module lists. A profile is either built
 * in or a small JSON file named after it in the folder from profileDir. loadProfile asks the
 * built-in table first, and saveProfileFile refuses those names, so a saved file is not hidden
 * behind a built-in one. Both check validProfileName before the name becomes part of a path.
 * encodeProfile and decodeProfile are the two halves of the file format and must change together.
 */
#include "cli/profile_cmd.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "analyze/catalogue.hpp"
#include "appdir/appdir.hpp"
#include "cli/flags.hpp"
#include "cli/json_decode.hpp"
#include "cli/polish.hpp"
#include "util/io.hpp"
#include "util/json_writer.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {

namespace {

// Compares ASCII ranges instead of calling isalnum, so the answer does not depend on the locale
// and the bytes of a UTF-8 letter are refused.
bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Keys other than "name" and "modules" are ignored. A parse error thrown by the library is turned
// into a result that starts with the path, so the user sees which file is damaged.
Result<policy::Profile> decodeProfile(const std::string& path, const std::string& bytes) {
  using nlohmann::json;
  try {
    auto j = json::parse(bytes);
    policy::Profile p;
    // A file holding just null counts as a profile with no name and no modules, not as an error.
    if (j.is_null()) return p;
    if (!j.is_object()) jsonTypeError(j, "", "object");
    for (auto it = j.begin(); it != j.end(); ++it) {
      const auto& v = it.value();
      if (it.key() == "name") {
        p.Name = jsonTextOrEmpty(v, "name");
      } else if (it.key() == "modules" && !v.is_null()) {
        // A null value does not get here: encodeProfile writes null for an empty list, and the
        // profile then keeps its empty Modules.
        if (!v.is_array()) jsonTypeError(v, "modules", "array");
        for (const auto& m : v) p.Modules.push_back(jsonTextOrEmpty(m, "modules"));
      }
    }
    return p;
  } catch (const json::exception& e) {
    return Fail(path + ": " + e.what());
  }
}

// Gives back the exit code for a usage error, so a caller can print and return in one statement.
int usage(Streams& io, std::string_view text) {
  io.err << text << "\n";
  return 2;
}

}  // namespace

Result<std::string> profileDir() {
  auto base = appdir::ConfigBase();
  if (!base) return Fail(base.error());
  return (std::filesystem::path(*base) / "heronvale" / "tarnwick" / "profiles").string();
}

bool validProfileName(std::string_view name) {
  // With ".json" added, the longest accepted name makes a file name of 69 bytes.
  if (name.empty() || name.size() > 64) return false;
  // Dots are allowed later in the name, so "a..b" passes while ".." and ".a" do not.
  if (name[0] == '.' || name[0] == '_' || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), nameChar);
}

// A bad name, a missing folder and a failed read all give the same "unknown profile" message. Only
// a file that was read but does not decode reports its own cause.
Result<policy::Profile> loadProfile(std::string_view name) {
  if (auto b = analyze::Builtin(name)) return *b;
  // The name pattern keeps path separators and ".." out of the file name.
  auto unknown = [&] { return Fail("unknown profile " + util::Quote(name)); };
  if (!validProfileName(name)) return unknown();
  auto dir = profileDir();
  if (!dir) return unknown();
  std::string path = (std::filesystem::path(*dir) / (std::string(name) + ".json")).string();
  auto bytes = util::ReadFile(path);
  if (!bytes) return unknown();
  return decodeProfile(path, *bytes);
}

std::string encodeProfile(const policy::Profile& p) {
  util::JSONWriter w(true);
  w.BeginObject().Field("name", p.Name).Key("modules");
  if (p.Modules.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& m : p.Modules) w.String(m);
    w.EndArray();
  }
  w.EndObject();
  std::string out = w.take();
  out += '\n';
  return out;
}

void warnUnknownModules(std::span<const std::string> ids, std::string_view option, std::string_view effect,
                        std::ostream& err) {
  // Trims the id and ignores case on both sides, so " ABC " matches a module listed as "abc".
  auto known = [](std::string_view id) {
    std::string want = util::Lower(util::TrimSpace(id));
    for (auto list : {analyze::catalogueModules(), analyze::buildModules()})
      for (auto m : list)
        if (util::Lower(m) == want) return true;
    return false;
  };
  for (const auto& id : ids) {
    if (util::TrimSpace(id).empty() || known(id)) continue;
    // The hint lists the modules of this build only, although an id found just in the catalogue
    // draws no warning either.
    std::vector<std::string> names(analyze::buildModules().begin(), analyze::buildModules().end());
    err << "warning: " << option << ": " << util::Quote(util::TrimSpace(id)) << " is not a module id; " << effect
        << " (module ids: " << util::Join(names, ", ") << ")\n";
  }
}

Result<void> saveProfileFile(std::string_view name, const std::vector<std::string>& modules) {
  if (auto b = analyze::Builtin(name))
    return Fail("profile name " + util::Quote(name) + " belongs to the built-in profile " + util::Quote(b->Name) +
                ", which would always be loaded instead; choose another name");
  if (!validProfileName(name))
    return Fail("invalid profile name " + util::Quote(name) +
                ": use 1 to 64 letters, digits, dots, underscores or hyphens, beginning with a letter or digit");
  auto dir = profileDir();
  if (!dir) return Fail(dir.error());
  if (auto made = makeFolders(*dir); !made) return made;
  std::string path = (std::filesystem::path(*dir) / (std::string(name) + ".json")).string();
  // The name is stored inside the file as well, because loadProfile takes Name from the content
  // and not from the file name.
  return util::WriteFileAtomic(path, encodeProfile({std::string(name), modules}), 0600);
}

int cmdTarnwickProfile(std::span<const std::string> args, Streams& io) {
  if (args.empty()) return usage(io, "usage: profile list|save NAME --modules a,b");
  if (args[0] == "list") {
    for (const auto& p : analyze::BuiltinProfiles()) io.out << p.Name << "\n";
    auto dir = profileDir();
    // Without a configuration folder the built-in names are already printed, so the command still
    // succeeds.
    if (!dir) return 0;
    std::error_code ec;
    std::vector<std::string> files;
    // The error_code forms keep a missing folder, which is normal before the first save, from
    // throwing. An error part way ends the loop, and the names found so far are still printed.
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string file = it->path().filename().string();
      std::error_code kindErr;
      if (it->is_directory(kindErr) || !util::HasSuffix(file, ".json")) continue;
      files.push_back(std::move(file));
    }
    // Sorted by file name, so "a-b.json" comes before "a.json".
    std::sort(files.begin(), files.end());
    // Cuts the five characters of ".json", which the suffix test above guarantees are there:
    // "lab.json" prints as "lab".
    for (const auto& f : files) io.out << std::string_view(f).substr(0, f.size() - 5) << "\n";
    return 0;
  }
  if (args[0] == "save") {
    if (args.size() < 2) return usage(io, "usage: profile save NAME --modules a,b");
    const std::string& name = args[1];
    FlagSet fs("profile save");
    std::string* modules = fs.String("modules", "", "comma-separated module ids");
    auto st = fs.Parse(args.subspan(2), io.err);
    if (st == FlagSet::Status::Help) return 0;
    if (st == FlagSet::Status::Error) return 2;
    // Leaving out --modules gives an empty list, which is saved as a profile without modules.
    const auto list = splitCSV(*modules);
    // Runs before the save and does not stop it, so the warnings also appear when the name is then
    // refused.
    warnUnknownModules(list, "--modules", "the profile keeps it, and a run skips it", io.err);
    if (auto saved = saveProfileFile(name, list); !saved) {
      io.err << saved.error().message << "\n";
      return 2;
    }
    io.out << "saved profile " << name << "\n";
    return 0;
  }
  return usage(io, "usage: profile list|save NAME --modules a,b");
}

}  // namespace tarnwick::cli
