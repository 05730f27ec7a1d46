/*
 * Turns a command's argument list into typed values behind pointers the command receives when it
 * registers its options. A registering call puts the default in the deque for its type and adds an
 * Opt whose target points at that slot, so parsing works through opts_ alone and writes where the
 * caller reads. Options must be registered before Parse runs, since an unknown name is an error.
 * Parse stops at the first failure and leaves the options before it already set.
 */
#include "cli/flags.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>

#include "util/strings.hpp"

namespace tarnwick::cli {

namespace {

// A digit or a point after the dash marks a number, so "-5" and "-.5" can be values, while "-x"
// and a lone "-" count as options here.
bool looksLikeOption(std::string_view a) {
  if (a.empty() || a[0] != '-') return false;
  return !(a.size() > 1 && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.'));
}

// A decimal number and nothing else; a sign only where T has one.
template <typename T>
bool setWhole(void* target, std::string_view value, std::string& why) {
  T v = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // from_chars stops at the first character it can't use, so the end pointer is compared too:
  // "12ab" parses 12 but is refused. It skips no leading blanks and takes no "+". The target is
  // written only after this check, so a bad value leaves the default in place.
  if (ec != std::errc() || p != value.data() + value.size() || value.empty()) {
    why = ec == std::errc::result_out_of_range ? "value out of range" : "parse error";
    return false;
  }
  *static_cast<T*>(target) = v;
  return true;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

std::string* FlagSet::String(std::string name, std::string def, std::string help) {
  // A deque keeps its elements in place when it grows at the end, so the pointer stored in the Opt
  // and the one returned both survive later registrations. A vector would move them.
  strings_.push_back(def);
  opts_.push_back({std::move(name), std::move(help), Kind::String, util::Quote(def), &strings_.back()});
  return &strings_.back();
}

bool* FlagSet::Bool(std::string name, bool def, std::string help) {
  // deque<bool> holds real bool objects, unlike vector<bool> with its packed bits, so an element's
  // address can be handed out.
  bools_.push_back(def);
  opts_.push_back({std::move(name), std::move(help), Kind::Bool, def ? "true" : "false", &bools_.back()});
  return &bools_.back();
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string help) {
  ints_.push_back(def);
  opts_.push_back({std::move(name), std::move(help), Kind::Int, std::to_string(def), &ints_.back()});
  return &ints_.back();
}

uint64_t* FlagSet::Uint(std::string name, uint64_t def, std::string help) {
  uints_.push_back(def);
  opts_.push_back({std::move(name), std::move(help), Kind::Uint, std::to_string(def), &uints_.back()});
  return &uints_.back();
}

util::Duration* FlagSet::Duration(std::string name, util::Duration def, std::string help) {
  durations_.push_back(def);
  opts_.push_back({std::move(name), std::move(help), Kind::Duration, util::FormatDuration(def), &durations_.back()});
  return &durations_.back();
}

// A linear search in registration order; if a name is registered twice, the first one wins.
FlagSet::Opt* FlagSet::find(std::string_view name) {
  for (auto& o : opts_)
    if (o.name == name) return &o;
  return nullptr;
}

const FlagSet::Opt* FlagSet::find(std::string_view name) const {
  for (const auto& o : opts_)
    if (o.name == name) return &o;
  return nullptr;
}

bool FlagSet::Given(std::string_view name) const {
  const Opt* o = find(name);
  return o && o->given;
}

// Writes through target, whose real type is known only from kind, so the cast in each case must
// match the deque the registering method used. On failure it fills why and leaves the target as it
// was.
bool FlagSet::set(Opt& o, std::string_view value, std::string& why) {
  switch (o.kind) {
    case Kind::String:
      *static_cast<std::string*>(o.target) = std::string(value);
      return true;
    case Kind::Bool: {
      std::string v = util::Lower(value);
      if (v == "1" || v == "t" || v == "true") {
        *static_cast<bool*>(o.target) = true;
      } else if (v == "0" || v == "f" || v == "false") {
        *static_cast<bool*>(o.target) = false;
      } else {
        why = "parse error";
        return false;
      }
      return true;
    }
    case Kind::Int:
      return setWhole<int64_t>(o.target, value, why);
    case Kind::Uint:
      return setWhole<uint64_t>(o.target, value, why);
    case Kind::Duration: {
      auto d = util::ParseDuration(value);
      if (!d) {
        why = "parse error";
        return false;
      }
      *static_cast<util::Duration*>(o.target) = *d;
      return true;
    }
  }
  return false;
}

FlagSet::Status FlagSet::Parse(std::span<const std::string> args, std::ostream& err) {
  rest_.clear();
  auto fail = [&](const std::string& line) {
    err << line << "\n";
    PrintDefaults(err);
    return Status::Error;
  };
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& a = args[i];
    // An empty argument or a lone "-" is an operand and ends the options; it stays in the rest.
    // The length check also makes body[1] below valid.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      i++;
      break;
    }
    std::string_view body(a);
    body.remove_prefix(body[1] == '-' ? 2 : 1);
    // Refuses "---x" and "--=x", where no name follows the dashes.
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
    std::string_view name = body, value;
    bool hasValue = false;
    // Only the first "=" splits, so "--name=a=b" gives the value "a=b". With "--name=" the value
    // is present but empty, which a string option accepts and a number refuses.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    Opt* o = find(name);
    if (!o) {
      // Checked only after the lookup fails, so a command may register its own "h" or "help"
      // option.
      if (name == "h" || name == "help") {
        PrintDefaults(err);
        return Status::Help;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    // A boolean never takes the next argument: in "--flag false" the flag becomes true, and
    // "false" ends the options as the first operand.
    if (o->kind == Kind::Bool && !hasValue) {
      value = "true";
      hasValue = true;
    }
    if (!hasValue) {
      // A following option is never taken as a value, so that a forgotten
      // value is reported rather than swallowing the next option.  A negative
      // number is a value: no option name begins with a digit.
      if (i + 1 >= args.size() || looksLikeOption(args[i + 1]))
        return fail("flag needs an argument: -" + std::string(name));
      // Advancing i here makes the loop step over the value, so it isn't read as an argument of
      // its own.
      value = args[++i];
    }
    std::string why;
    if (!set(*o, value, why))
      return fail("invalid " + std::string(o->kind == Kind::Bool ? "boolean " : "") + "value " +
                  util::Quote(value) + " for flag -" + std::string(name) + ": " + why);
    o->given = true;
  }
  // i is now the first argument not consumed: the operand that ended the loop, the one after "--",
  // or args.size() when nothing is left.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Status::Ok;
}

void FlagSet::PrintDefaults(std::ostream& out) const {
  out << "Usage of " << name_ << ":\n";
  // Sorts pointers, so the listing is alphabetical while opts_ keeps its registration order.
  std::vector<const Opt*> sorted;
  for (const auto& o : opts_) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](const Opt* a, const Opt* b) { return a->name < b->name; });
  for (const Opt* o : sorted) {
    out << "  -" << o->name;
    switch (o->kind) {
      case Kind::String: out << " string"; break;
      case Kind::Int: out << " int"; break;
      case Kind::Uint: out << " uint"; break;
      case Kind::Duration: out << " duration"; break;
      case Kind::Bool: break;
    }
    out << "\n    \t" << o->help;
    // Defaults are compared in their printed form, so these literals must match what the
    // registering methods store in defText; an empty string, for example, is kept as two quote
    // characters.
    bool zero = (o->kind == Kind::String && o->defText == "\"\"") || (o->kind == Kind::Bool && o->defText == "false") ||
                ((o->kind == Kind::Int || o->kind == Kind::Uint) && o->defText == "0") ||
                (o->kind == Kind::Duration && o->defText == "0s");
    if (!zero) out << " (default " << o->defText << ")";
    out << "\n";
  }
}

}  // namespace tarnwick::cli
