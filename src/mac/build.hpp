#pragma once

// Building the frozen vendor table straight from registry rows or from the
// raw cache table: flat entries and one text of names, with no map of
// strings per entry on the way (the maps cost several times the CPU of the
// whole load, in allocations, hashing and freeing).

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mac/mac.hpp"
#include "util/error.hpp"

namespace tarnwick::mac {

// The rows of a lenient CSV body (quotes may appear anywhere, rows may have
// any number of fields, empty lines are skipped), with the fields as views:
// into the body where a field is one piece of it, into the reader's own
// storage where it is not (doubled quotes, line breaks inside quotes).  The
// fields stay valid until the next call of next().
class csvReader {
 public:
  explicit csvReader(std::string_view body) : body_(body) {}
  bool next();
  std::span<const std::string_view> fields() const { return fields_; }

 private:
  // One line without its "\n" (nor the "\r" of a "\r\n", nor a "\r" that
  // ends the input), and whether a "\n" followed it.
  struct line {
    std::string_view text;
    bool newline = false;
  };
  bool readLine(line& l);
  // A field built of several pieces.
  struct piece {
    std::string_view view;
    std::string* own = nullptr;
  };
  void append(piece& p, std::string_view s);

  std::string_view body_;
  size_t pos_ = 0;
  std::vector<std::string_view> fields_;
  std::deque<std::string> owned_;  // a deque: the fields' views survive growth
  size_t ownedUsed_ = 0;
};

// Collects (prefix length, prefix, name) entries and CIDs in the order they
// are read; a later entry of a prefix wins.  Names are kept once each.
class tableBuilder {
 public:
  // Lengths other than 24, 28 and 36 bits are dropped, as no lookup tries them.
  void add(int bits, uint64_t prefix, std::string_view name);
  void addCID(uint32_t id, std::string_view name);
  // The rows of one registry CSV body, as addCSV reads them.
  void addCSV(std::string_view body, bool cid);
  // The raw (uncompressed) cache table, as parseRaw reads it.
  tarnwick::Result<void> addRaw(std::string_view raw);
  bool hasMAL() const { return !entries_[0].empty(); }
  // The frozen table; the builder is left empty.
  table build(std::string source);

 private:
  struct entry {
    uint64_t prefix;
    uint32_t name;
  };
  struct placedName {
    uint32_t at, size;
    uint64_t hash;
  };
  uint32_t intern(std::string_view s);
  void addNamed(int bits, uint64_t prefix, uint32_t name);

  // Of 24, 28 and 36 bits, and CIDs, each in the order read.
  std::vector<entry> entries_[4];
  std::vector<placedName> names_;
  std::string text_;
  std::vector<uint64_t> slots_;  // open addressing, 0 free
};

// The raw table inside the bytes of a cache file.
tarnwick::Result<std::string> unpackCache(std::string_view data);

}  // namespace tarnwick::mac
