#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.hpp"

namespace tarnwick::cli {

// The option parser every command uses.  Options take one or two leading
// dashes; a value follows "=" or comes as the next argument; booleans take no
// value (but accept "=true"/"=false").  A next argument that looks like an
// option is not taken as a value (a negative number is).  Parsing stops at
// the first argument that is not an option, or after "--".
class FlagSet {
 public:
  enum class Status { Ok, Help, Error };

  explicit FlagSet(std::string name);

  // The returned pointers stay valid for the life of the set.
  std::string* String(std::string name, std::string def, std::string help);
  bool* Bool(std::string name, bool def, std::string help);
  int64_t* Int(std::string name, int64_t def, std::string help);
  uint64_t* Uint(std::string name, uint64_t def, std::string help);
  util::Duration* Duration(std::string name, util::Duration def, std::string help);

  // On an error, prints one line and the option listing to err.  "-h" and
  // "--help" print the listing to err and return Help.
  Status Parse(std::span<const std::string> args, std::ostream& err);

  // Arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }
  // Whether the option was given on the command line.
  bool Given(std::string_view name) const;
  // The listing: each option with its value kind, help text and default.
  void PrintDefaults(std::ostream& out) const;
  const std::string& Name() const { return name_; }

 private:
  enum class Kind { String, Bool, Int, Uint, Duration };
  struct Opt {
    std::string name;
    std::string help;
    Kind kind;
    std::string defText;
    void* target;
    bool given = false;
  };
  Opt* find(std::string_view name);
  const Opt* find(std::string_view name) const;
  bool set(Opt& o, std::string_view value, std::string& why);

  std::string name_;
  std::deque<Opt> opts_;
  std::deque<std::string> strings_;
  std::deque<bool> bools_;
  std::deque<int64_t> ints_;
  std::deque<uint64_t> uints_;
  std::deque<util::Duration> durations_;
  std::vector<std::string> rest_;
};

}  // namespace tarnwick::cli
