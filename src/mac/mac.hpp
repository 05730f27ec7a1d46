#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::mac {

// The answer for one address.
struct Result {
  std::string MAC;
  bool Found = false;
  std::string Vendor;
  // "mal", "mam", "mas", "cid", "multicast", "local" or "none".
  std::string Kind;
  int Bits = 0;
  std::string Source;

  friend bool operator==(const Result&, const Result&) = default;
};

class tableBuilder;

// The in-memory vendor table.  A table is never changed once built.  The
// tables loaded for use (from the registry files or the cache) are built
// frozen by a tableBuilder, never passing through the maps.
struct table {
  // Prefix length in bits (24, 28, 36) to prefix value to organisation.
  std::map<int, std::unordered_map<uint64_t, std::string>> byBits{{24, {}}, {28, {}}, {36, {}}};
  std::unordered_map<uint32_t, std::string> cid;
  // "none", "cached", "downloaded" or "system" (the system's copy of the
  // registry, used while there is no cache).
  std::string source = "none";

  // The organisation of a prefix of that many bits, or of a company ID.
  std::optional<std::string_view> vendor(int bits, uint64_t prefix) const;
  std::optional<std::string_view> cidVendor(uint32_t id) const;
  // Moves every entry out of the maps above into sorted arrays over one
  // text of distinct names, which the lookups then read: a third of the
  // memory of the maps, which the table in use keeps for the whole run.
  void freeze();

 private:
  friend class tableBuilder;
  struct frozenBits {
    int bits;
    std::vector<uint64_t> prefixes;  // ascending
    std::vector<uint64_t> names;     // offset << 32 | length in names_
  };
  std::string_view nameAt(uint64_t at) const { return std::string_view(names_).substr(at >> 32, uint32_t(at)); }
  bool frozen_ = false;
  std::vector<frozenBits> frozenBits_;
  frozenBits frozenCID_;
  std::string names_;
};

inline constexpr std::string_view kCacheMagic = "TSOC";

// Loads the table from the cache once per process; never reports an error.
// Without a usable cache the system's copy of the registry files is read
// (SystemRegistryDir); without that too the table is empty.
tarnwick::Result<void> Load();
// Labels the bytes of an address.
Result Label(std::span<const uint8_t> addr);
// Looks up an address or a bare 24-bit prefix given as text.
Result Lookup(std::string_view text);
// Builds a table from the four registry CSV bodies (MA-L, MA-M, MA-S, CID),
// stores it in the cache and makes it the table in use.
tarnwick::Result<void> SaveCache(std::string_view mal, std::string_view mam, std::string_view mas,
                                 std::string_view cid);

// The cache file: "oui.cache" in "heronvale" under the configuration base.
tarnwick::Result<std::string> cacheFile();
// The same steps with the table given, for callers that hold their own.
Result labelWith(const table* t, std::span<const uint8_t> addr);
Result lookupWith(const table* t, std::string_view text);
// Adds the rows of one registry CSV body to t: of MA-L, MA-M or MA-S (any
// of their prefix lengths), or of CID; a later row of a prefix wins.
void addCSV(table& t, std::string_view body, bool cid);
// Registry CSV bodies to a table with source "downloaded".
tarnwick::Result<table> fromCSV(std::string_view mal, std::string_view mam, std::string_view mas,
                                std::string_view cid);
// The raw table (uncompressed) and the whole cache file, and back.
std::string encodeRaw(const table& t);
tarnwick::Result<table> parseRaw(std::string_view raw);
std::string encodeCache(const table& t);
tarnwick::Result<table> decodeCache(std::string_view data);
// Forgets the loaded table, so that the next use loads the cache again.
void resetTable();
// The folder of the system's registry CSV files (a build setting; empty:
// none), and a way to point it elsewhere (tests); setting it forgets the
// loaded table.
std::string SystemRegistryDir();
void setSystemRegistryDir(std::string dir);
// The source of the table in use: "none" when there is no table at all.
std::string TableSource();

// Lenient CSV: quotes may appear anywhere, rows may have any number of fields.
std::vector<std::vector<std::string>> readCSV(std::string_view body);

// The base URL of the registry server (a build setting).
std::string RegistryBaseURL();

}  // namespace tarnwick::mac
