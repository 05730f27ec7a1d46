/*
 * Runs the rules subcommands and turns their results into text and exit codes. cmdRules supplies
 * the built-in trust and endpoint to cmdRulesWith, which finds the store folder and then branches
 * on the first word, leaving the work on the stored pack to the rules library. Signing takes a
 * path of its own: cmdRulesSign checks its options, gets the seed from readSeedFile and writes the
 * signed pack to the file named by the user.
 */
#include "cli/rules_cmd.hpp"

#include <ostream>

#include "cli/flags.hpp"
#include "rules/pack.hpp"
#include "rules/store.hpp"
#include "util/crypto.hpp"
#include "util/io.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {
namespace {

constexpr std::string_view kRulesUsage = "usage: rules status|update|import FILE|rollback|sign -key FILE -out FILE.trp";

// Adds the path to the error, so a message about a seed file or a pack says which file could not
// be read.
Result<std::string> readNamed(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return Fail("open " + path + ": " + data.error().message);
  return data;
}

}  // namespace

Result<std::string> readSeedFile(const std::string& path) {
  auto data = readNamed(path);
  if (!data) return data;
  std::string_view trimmed = util::TrimSpace(*data);
  // The hex form is tried on the trimmed text, so a final newline does no harm. 64 characters that
  // are not hex fall through and end in the error below, since such a file is too long to be a raw
  // seed.
  if (trimmed.size() == 64) {
    if (auto seed = util::HexDecode(trimmed)) return seed;
  }
  // The raw form is measured untrimmed, because a random seed may begin or end with a byte that
  // looks like white space.
  if (data->size() == 32) return data;
  return Fail("seed file must be 32 bytes or 64 hex characters");
}

int cmdRulesSign(std::span<const std::string> args, Streams& io) {
  FlagSet fs("rules sign");
  std::string* key = fs.String("key", "", "path to a 32-byte seed or 64-hex seed file");
  std::string* out = fs.String("out", "", "path of the .trp to write");
  std::string* version = fs.String("version", "", "pack version");
  std::string* created = fs.String("created", "", "YYYY-MM-DD");
  std::string* minEngine = fs.String("min-engine", "0.1.0", "minimum engine version");
  // A request for help ends with 2 here as well, since anything but Ok leaves the command.
  if (fs.Parse(args, io.err) != FlagSet::Status::Ok) return 2;
  // The minimum engine version is not checked here because it has a default.
  if (key->empty() || out->empty() || version->empty() || created->empty()) {
    io.err << "usage: tarnwick rules sign -key SEEDFILE -out pack.trp -version VER -created YYYY-MM-DD\n";
    return 2;
  }
  auto date = rules::parseDate(util::TrimSpace(*created));
  if (!date) {
    io.err << "-created must be YYYY-MM-DD\n";
    return 2;
  }
  // Mistakes in the options have ended with 2 before the key file is opened; from here on a
  // failure ends with 1.
  auto seed = readSeedFile(*key);
  if (!seed) {
    io.err << seed.error().message << "\n";
    return 1;
  }
  auto pub = util::Ed25519PublicFromSeed(*seed);
  if (!pub) {
    io.err << pub.error().message << "\n";
    return 1;
  }
  rules::Pack pack;
  pack.Version = *version;
  pack.MinEngine = *minEngine;
  pack.Created = *date;
  // The key passed on is the 32-byte seed followed by its 32-byte public key, the common 64-byte
  // layout of an Ed25519 private key.
  auto file = rules::Sign(*seed + *pub, pack);
  if (!file) {
    io.err << file.error().message << "\n";
    return 1;
  }
  if (auto w = util::WriteFileAtomic(*out, *file, 0644); !w) {
    io.err << "write " << *out << ": " << w.error().message << "\n";
    return 1;
  }
  io.err << "wrote " << *out << "\n";
  return 0;
}

int cmdRulesWith(std::span<const std::string> args, Streams& io, const rules::Trust& trust,
                 const std::string& endpoint) {
  // Resolved before the subcommand is looked at, so without a folder even sign and an unknown word
  // end here with 2.
  auto dir = rules::Dir();
  if (!dir) {
    io.err << dir.error().message << "\n";
    return 2;
  }
  // Without arguments the word is empty, matches no subcommand and leads to the usage text at the
  // end.
  std::string_view sub = args.empty() ? std::string_view() : std::string_view(args[0]);

  if (sub == "status") {
    auto pack = rules::Load(*dir, trust);
    if (!pack) {
      io.err << pack.error().message << "\n";
      return 2;
    }
    // The age check uses the time NoteClock returns, not the system clock directly.
    util::Time now = rules::NoteClock(*dir, util::Time::Now());
    io.out << pack->Text() << "\n";
    if (std::string warn = rules::StaleWarning(now, *pack); !warn.empty()) io.out << warn << "\n";
    return 0;
  }
  if (sub == "update") {
    // The result carries a pack even when there is an error, so its text is printed in both cases;
    // err and the exit code tell that the update failed.
    auto r = rules::Update(*dir, endpoint, nullptr, trust);
    if (r.error) io.err << r.error->message << "\n";
    io.out << r.pack.Text() << "\n";
    return r.error ? 1 : 0;
  }
  if (sub == "import") {
    if (args.size() < 2) {
      io.err << "usage: rules import FILE.trp\n";
      return 2;
    }
    // A file that cannot be read ends with 2, while one that was read but that Import refuses ends
    // with 1.
    auto data = readNamed(args[1]);
    if (!data) {
      io.err << data.error().message << "\n";
      return 2;
    }
    auto pack = rules::Import(*dir, *data, false, trust);
    if (!pack) {
      io.err << pack.error().message << "\n";
      return 1;
    }
    io.out << pack->Text() << "\n";
    return 0;
  }
  if (sub == "rollback") {
    auto pack = rules::Rollback(*dir, trust);
    if (!pack) {
      io.err << pack.error().message << "\n";
      return 1;
    }
    io.out << pack->Text() << "\n";
    return 0;
  }
  if (sub == "sign") return cmdRulesSign(args.subspan(1), io);

  io.err << kRulesUsage << "\n";
  return 2;
}

int cmdRules(std::span<const std::string> args, Streams& io) { return cmdRulesWith(args, io, rules::BuiltinTrust(), rules::Endpoint()); }

}  // namespace tarnwick::cli
