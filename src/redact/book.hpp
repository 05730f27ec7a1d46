#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.hpp"
#include "redact/matcher.hpp"
#include "redact/text_index.hpp"
#include "util/addr.hpp"

namespace tarnwick::redact {

// What every noted secret is replaced with.
inline constexpr std::string_view kRedacted = "[redacted]";

// Secrets in the order noted, and the automaton that finds them all in one
// pass.  The texts it is given must outlive it.
class secretScrub {
 public:
  explicit secretScrub(std::vector<std::string_view> secrets);
  // Every occurrence of every secret, in the order noted, replaced by
  // kRedacted: the result of replacing the secrets one after another.
  std::string Scrub(std::string_view text) const;
  size_t size() const { return secrets_.size(); }

 private:
  std::vector<std::string_view> secrets_;
  multiMatcher matcher_;
  // Secrets that can match across or inside an inserted kRedacted: those
  // with a bracket, and pieces of kRedacted itself.
  std::vector<uint32_t> bracketed_;
  mutable std::vector<patternHit> hits_;
};

// Whether a secret can be part of a set of texts: every run of three bytes
// of it has to occur in one of them.  Secrets that fail that test cannot
// change those texts, however many there are.
class trigramSet {
 public:
  trigramSet();
  void add(std::string_view text);
  bool mayHold(std::string_view secret) const;

 private:
  // One bit per three-byte value, in blocks of 4 KiB made when one of their
  // bits is first set: a document's texts use a few of the 2^24 values, and
  // 2 MiB of zeros would all be resident.
  static constexpr unsigned kBlockShift = 15;
  static constexpr size_t kBlockWords = (size_t(1) << kBlockShift) / 64;
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
};

// A secret that a replacement with kRedacted can create or take part in.
bool bracketed(std::string_view secret);

// The redaction book of one analysis run.  With On set, every address, MAC
// address and host name written into the document goes through it and comes
// out as a placeholder ("ip-1", "mac-1", "host-1", numbered in order of first
// use, so the same host keeps its placeholder across the document).  It also
// collects credential texts seen in the capture; Scrub removes them whether
// or not On is set.  Single-threaded: one book per run.
class Book {
 public:
  explicit Book(bool on = true) : On(on) {}

  bool On = true;

  // Address bytes (4 or 16) to their text, or its placeholder.  Empty input
  // gives "".  IPv4-mapped IPv6 shares the key of the IPv4 address.
  std::string IP(std::span<const uint8_t> addr);
  std::string IP(const util::IPAddr& addr);
  // Text that parses as an address goes through IP (normalised); any other
  // text goes through Host.
  std::string IPString(std::string_view text);
  // Six or more bytes as lower-case hex pairs joined by ":", or the
  // placeholder of that text; fewer than 6 bytes give "".
  std::string MAC(std::span<const uint8_t> mac);
  std::string MAC(const util::MACAddr& mac);
  // Colon, hyphen or dotted MAC text goes through MAC.  Text that does not
  // parse is returned as it is with On false, and with On set shares the
  // placeholder of 00:00:00:00:00:01.
  std::string MACString(std::string_view text);
  // Trimmed; with On set, names that differ only in case share a placeholder.
  std::string Host(std::string_view name);

  // Remembers a credential text (trimmed, at least 3 bytes, once).
  void NoteSecret(std::string_view text);
  // Every occurrence of every noted secret, in the order noted, replaced by
  // kRedacted: the result of replacing the secrets one after another, found
  // in one pass over the text however many secrets there are.
  std::string Scrub(std::string_view text) const;
  // A scrub that does to each of the texts the set was made of what Scrub
  // does, with only the secrets that can change one of them: a document
  // of a few hundred findings is scrubbed without an automaton over every
  // secret of a capture that gave a million.  Valid until the next
  // NoteSecret.
  secretScrub ScrubFor(const trigramSet& texts) const;

  size_t SecretCount() const { return secrets_.size(); }
  std::string_view Secret(size_t i) const { return secrets_.at(i); }
  // A copy of the secrets in the order noted.
  std::vector<std::string> Secrets() const;

 private:
  // Placeholder numbers by key, numbered in order of first use.
  std::string placeholder(textIndex& table, std::string_view prefix, std::string_view key);
  textIndex ip_;    // by address text
  textIndex mac_;   // by the address bytes
  textIndex host_;  // by the name in lower case
  textIndex secrets_;  // in the order noted

  // Over every secret, built on the first Scrub after a secret was noted.
  // It views this book's secrets: a copy of the book builds its own, a
  // moved book keeps it with the secrets.
  struct scrubCache {
    std::unique_ptr<const secretScrub> scrub;
    scrubCache() = default;
    scrubCache(const scrubCache&) {}
    scrubCache& operator=(const scrubCache&) {
      scrub.reset();
      return *this;
    }
    scrubCache(scrubCache&&) = default;
    scrubCache& operator=(scrubCache&&) = default;
  };
  mutable scrubCache scrub_;
};

// Replaces every occurrence of needle in s; true when there was one.
bool replaceAll(std::string& s, std::string_view needle, std::string_view with);

// Each secret in turn replaced everywhere in text by kRedacted: what
// Book::Scrub computes, by the plain method.
std::string ScrubOneByOne(std::span<const std::string> secrets, std::string_view text);

// MAC text in the usual forms: hex pairs separated by ":" or "-"
// (aa:bb:cc:dd:ee:ff, aa-bb-cc-dd-ee-ff) or groups of four hex digits
// separated by "." (aabb.ccdd.eeff), for 6-, 8- and 20-byte addresses.
bool ParseMAC(std::string_view text, std::vector<uint8_t>& out);

// The finished document with every noted secret removed from each text
// that can carry capture bytes (model::ForEachCaptureText); the program's
// own vocabulary is kept.  Without secrets the document is returned as it
// is.
model::Document ScrubDocument(const Book& book, model::Document doc);

// Scrubs every text of the document in place: each text field, list item,
// map key and map value, at any depth of finding values.
void ScrubTexts(const Book& book, model::Document& doc);

}  // namespace tarnwick::redact
