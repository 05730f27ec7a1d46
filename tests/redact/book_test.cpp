/*
 * Checks how a Book turns addresses and names into numbered placeholders, and how it removes noted
 * secrets from text. With redaction on, each kind of item has its own counter, and an item keeps
 * its first number however it is spelled later; with redaction off, the same calls return a tidied
 * form of the input. Secrets follow a separate path: NoteSecret collects them and Scrub replaces
 * them in the order noted, whether redaction is on or off. Placeholders depend on earlier calls to
 * the same Book, so the order of the checks inside a test matters. ScrubOneByOne serves as the
 * plain reference that Scrub must match.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "redact/book.hpp"
#include "redact/random_words.hpp"

namespace tarnwick::redact {
namespace {

std::vector<uint8_t> v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

std::vector<uint8_t> mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  std::vector<uint8_t> x(16, 0);
  x[10] = x[11] = 0xff;
  x[12] = a;
  x[13] = b;
  x[14] = c;
  x[15] = d;
  return x;
}

TEST(Book, AddressPlaceholdersInOrderOfFirstUse) {
  Book b(true);
  EXPECT_EQ(b.IP(v4(192, 0, 2, 10)), "ip-1");
  EXPECT_EQ(b.IPString("10.0.0.1"), "ip-2");
  // The same address in its other forms keeps its placeholder.
  EXPECT_EQ(b.IPString("192.0.2.10"), "ip-1");
  EXPECT_EQ(b.IP(mapped(192, 0, 2, 10)), "ip-1");
  EXPECT_EQ(b.IPString("::ffff:10.0.0.1"), "ip-2");
  EXPECT_EQ(b.IPString("2001:DB8::1"), "ip-3");
  // Matching goes by the address and not its spelling: upper case, "::" and written-out zero
  // groups all lead back to ip-3.
  EXPECT_EQ(b.IPString("2001:db8:0:0:0:0:0:1"), "ip-3");
  // Nothing is exempt.
  EXPECT_EQ(b.IPString("127.0.0.1"), "ip-4");
  EXPECT_EQ(b.IPString("ff02::fb"), "ip-5");
  EXPECT_EQ(b.IPString("0.0.0.0"), "ip-6");

  // The three counters are independent.
  EXPECT_EQ(b.MAC(std::array<uint8_t, 6>{0, 0x11, 0x22, 0x33, 0x44, 0x55}), "mac-1");
  EXPECT_EQ(b.Host("router.example"), "host-1");
  EXPECT_EQ(b.MACString("00-11-22-33-44-55"), "mac-1");
  EXPECT_EQ(b.MACString("aa:bb:cc:dd:ee:ff"), "mac-2");
  EXPECT_EQ(b.IPString("10.0.0.1"), "ip-2");
}

TEST(Book, EmptyInputsGiveEmptyTextAndUseNoNumber) {
  // Both modes must agree here. A placeholder for a missing value would make it look as if the
  // capture had held one.
  for (bool on : {true, false}) {
    Book b(on);
    EXPECT_EQ(b.IP(std::span<const uint8_t>{}), "");
    EXPECT_EQ(b.IP(util::IPAddr{}), "");
    EXPECT_EQ(b.IPString(""), "");
    // Five bytes is no MAC length, and for MAC that counts as no address at all. IP differs: it
    // shows the bytes of an odd length, as the next test checks.
    EXPECT_EQ(b.MAC(std::array<uint8_t, 5>{1, 2, 3, 4, 5}), "");
    EXPECT_EQ(b.MAC(util::MACAddr{}), "");
    EXPECT_EQ(b.MACString(""), "");
    EXPECT_EQ(b.Host(""), "");
    EXPECT_EQ(b.Host(" \t\n"), "");
    EXPECT_EQ(b.IPString(" \t"), "");
  }
  // A fresh book, so the numbers can be read exactly: had one of the three empty calls used up a
  // number, a check below would give 2 instead of 1.
  Book b(true);
  b.Host("  ");
  b.IPString("");
  b.MAC(std::array<uint8_t, 2>{1, 2});
  EXPECT_EQ(b.IPString("192.0.2.1"), "ip-1");
  EXPECT_EQ(b.Host("a"), "host-1");
  EXPECT_EQ(b.MACString("00:00:00:00:00:02"), "mac-1");
}

TEST(Book, UnredactedTextForms) {
  Book b(false);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"192.0.2.10", "192.0.2.10"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"fe80:0:0:0:0:0:0:0", "fe80::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      // Not an address: a host name, trimmed, in its own case.
      {"  Printer.Example ", "Printer.Example"},
      {"300.1.1.1", "300.1.1.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.IPString(c.in), c.want) << c.in;
  EXPECT_EQ(b.IP(mapped(10, 1, 2, 3)), "10.1.2.3");
  EXPECT_EQ(b.IP(v4(10, 1, 2, 3)), "10.1.2.3");
  // A length that is no address still shows its bytes, not a crash.
  EXPECT_EQ(b.IP(std::vector<uint8_t>{1, 2, 255}), "?0102ff");

  EXPECT_EQ(b.MACString("AA-BB-CC-DD-EE-FF"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(b.MACString("AABB.CCDD.EEFF"), "aa:bb:cc:dd:ee:ff");
  // With redaction off, text that does not parse comes back as it was; with redaction on it gets a
  // placeholder instead.
  EXPECT_EQ(b.MACString("not a mac"), "not a mac");
  EXPECT_EQ(b.MAC(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0xAB}), "01:02:03:04:05:06:07:ab");
  EXPECT_EQ(b.Host(" Router.EXAMPLE\t"), "Router.EXAMPLE");
}

TEST(Book, TextThatIsNotAnAddressIsAHostName) {
  Book b(true);
  EXPECT_EQ(b.Host("printer.example"), "host-1");
  EXPECT_EQ(b.IPString("Printer.EXAMPLE"), "host-1");
  EXPECT_EQ(b.IPString("300.1.1.1"), "host-2");
  EXPECT_EQ(b.IPString("10.0.0.1"), "ip-1");
}

TEST(Book, HostNamesThatDifferInCaseOrBlanksShareOnePlaceholder) {
  Book b(true);
  EXPECT_EQ(b.Host("Mail.Example.COM"), "host-1");
  EXPECT_EQ(b.Host("  mail.example.com\t"), "host-1");
  EXPECT_EQ(b.Host("MAIL.EXAMPLE.COM"), "host-1");
  EXPECT_EQ(b.Host("mail2.example.com"), "host-2");
}

// Accepted are 6, 8 or 20 bytes, written as two-digit groups with one separator throughout, or as
// four-digit groups with dots. Mixed separators, bare digits, one-digit groups and other lengths
// are refused. Surrounding blanks are refused too, so a caller has to trim first.
TEST(MACString, AcceptedAndRefusedForms) {
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {"00:11:22:33:44:55", true},
      {"00-11-22-33-44-55", true},
      {"0011.2233.4455", true},
      {"00:11:22:33:44:55:66:77", true},
      {"00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33", true},
      {"00:11:22:33:44", false},
      {"00:11:22:33:44:55:66", false},
      {"00:11-22:33:44:55", false},
      {"00:11:22:33:44:5g", false},
      {"001122334455", false},
      {"0:11:22:33:44:55", false},
      {"0011.2233.44", false},
      {" 00:11:22:33:44:55", false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(ParseMAC(c.text, out), c.parses) << c.text;
  }
}

TEST(MACString, UnparseableTextSharesThePlaceholderOfOne) {
  Book b(true);
  EXPECT_EQ(b.MACString("aa:bb:cc:dd:ee:ff"), "mac-1");
  // Text that does not parse is filed under the address 00:00:00:00:00:01. Two different bad texts
  // therefore share mac-2, and so does that address when it really occurs, given as bytes or as
  // text.
  EXPECT_EQ(b.MACString("garbage"), "mac-2");
  EXPECT_EQ(b.MACString("00:11"), "mac-2");
  EXPECT_EQ(b.MAC(std::array<uint8_t, 6>{0, 0, 0, 0, 0, 1}), "mac-2");
  EXPECT_EQ(b.MACString("00:00:00:00:00:01"), "mac-2");
  EXPECT_EQ(b.MACString("AA-BB-CC-DD-EE-FF"), "mac-1");
}

TEST(Secrets, NotedTrimmedOnceAndLongEnough) {
  Book b(false);
  b.NoteSecret("ab");
  b.NoteSecret("  ab  ");
  b.NoteSecret(" hunter2\n");
  b.NoteSecret("hunter2");
  b.NoteSecret("");
  b.NoteSecret("abc");
  // Blanks are trimmed before the length and duplicate checks, so "  ab  " is still two bytes and
  // too short, while three bytes are enough. The list keeps the order of first noting, which Scrub
  // relies on.
  EXPECT_EQ(b.Secrets(), (std::vector<std::string>{"hunter2", "abc"}));
  // Scrubbing happens with address redaction off too; two bytes never.
  EXPECT_EQ(b.Scrub("ab hunter2 xhunter2hunter2 abcd"), "ab [redacted] x[redacted][redacted] [redacted]d");
  EXPECT_EQ(b.Scrub(""), "");
}

TEST(Secrets, CopiesAndMovesScrubOnTheirOwn) {
  // A book's scrub views its own secrets: a copy must not lean on the
  // first book's, which may be gone; a moved book takes them along.  A
  // bracketed secret is replaced by its text, which is read then.
  auto first = std::make_unique<Book>(true);
  first->NoteSecret("hunter2");
  first->NoteSecret("pw[1]");
  EXPECT_EQ(first->Scrub("pw[1] hunter2"), "[redacted] [redacted]");
  // The copies are taken after the first Scrub, when the book may already hold state built for
  // scrubbing, and are used only after reset() has destroyed the original.
  Book copy = *first;
  Book assigned(true);
  assigned = *first;
  first.reset();
  EXPECT_EQ(copy.Scrub("pw[1]!hunter2"), "[redacted]![redacted]");
  EXPECT_EQ(assigned.Scrub("pw[1]?"), "[redacted]?");
  Book moved = std::move(copy);
  EXPECT_EQ(moved.Scrub("pw[1]!"), "[redacted]!");
  // Noting a secret after a move must take effect in the next Scrub. The last check shows that the
  // books are independent: assigned never learns "abc".
  moved.NoteSecret("abc");
  EXPECT_EQ(moved.Scrub("abc pw[1]"), "[redacted] [redacted]");
  EXPECT_EQ(assigned.Scrub("abc pw[1]"), "abc [redacted]");
}

TEST(Secrets, ReplacedInTheOrderNoted) {
  Book b(true);
  b.NoteSecret("secret");
  b.NoteSecret("cret-2");
  // The first secret takes the overlap, so the second no longer matches.
  EXPECT_EQ(b.Scrub("secret-2 cret-2"), "[redacted]-2 [redacted]");
  // With the order reversed, "cret-2" is cut out of "secret-2" first and leaves "se", so "secret"
  // then matches only the second word.
  Book c(true);
  c.NoteSecret("cret-2");
  c.NoteSecret("secret");
  EXPECT_EQ(c.Scrub("secret-2 secret"), "se[redacted] [redacted]");
}

TEST(Secrets, OnePassGivesWhatOneByOneGives) {
  // Secrets that overlap each other, contain each other, repeat, or can
  // only match once a replacement put "[redacted]" in the text.
  struct tc {
    std::vector<std::string> secrets;
    std::string text;
  };
  // A replacement can create a match. In {"abc", "d]b", "ted"}, "abcb" first becomes
  // "[redacted]b", whose end now contains "d]b". In {"pw1", "act"}, the second secret also matches
  // inside the "[redacted]" just inserted for the first. A single pass over the original text
  // alone would miss both.
  const std::vector<tc> cases = {
      {{"abcd", "cdef"}, "abcdef cdefab abcdcdef"},
      {{"cdef", "abcd"}, "abcdef cdefab abcdcdef"},
      {{"aaa"}, "aaaaaaa"},
      {{"aaaa", "aaa"}, "aaaaaaaaaa"},
      {{"bcd", "abcde", "cd"}, "abcdexbcdxcd"},
      {{"xyz", "y[re"}, "xyz[re xxyzz"},
      {{"abc", "d]b", "ted"}, "abcb zabc] tedted"},
      {{"pw1", "act"}, "pw1 act"},
      {{"[redacted]", "secret"}, "[redacted] secret"},
      {{"secret", "[redacted]"}, "[redacted] secret"},
      {{"one", "]]]"}, "one]]] ]]]]"},
  };
  for (const auto& c : cases) {
    Book b(true);
    for (const auto& s : c.secrets) b.NoteSecret(s);
    // The reference gets b.Secrets() and not the case's own list, so both sides work from what the
    // book really kept after trimming, length and duplicate checks.
    EXPECT_EQ(b.Scrub(c.text), ScrubOneByOne(b.Secrets(), c.text)) << c.text;
  }
  // And many random ones over small alphabets, where secrets overlap all
  // the time, with and without brackets; secrets noted between scrubs as
  // the analysis does.
  randomWords word(7);
  int changed = 0;
  for (int round = 0; round < 400; round++) {
    // Odd rounds use plain letters; even rounds use brackets and letters that occur in
    // "[redacted]", so that secrets can match across inserted text.
    word.alphabet = round % 2 ? "abc" : "ab[]de";
    Book b(true);
    for (int k = 0; k < 6; k++) {
      b.NoteSecret(word(3, 5));
      std::string text = word(0, 60);
      std::string got = b.Scrub(text);
      EXPECT_EQ(got, ScrubOneByOne(b.Secrets(), text)) << text;
      if (got != text) changed++;
    }
  }
  // Guards against a test that proves nothing: of the 2400 scrubs, more than 600 must have changed
  // their text.
  EXPECT_GT(changed, 600);
}

TEST(Secrets, ManySecretsAndLongTexts) {
  Book b(true);
  // Many secrets are prefixes of words in the text: pw37 is noted, and the text contains pw374,
  // which ends up as "[redacted]4".
  for (int i = 0; i < 5000; i++) b.NoteSecret("pw" + std::to_string(i * 37));
  std::string text;
  for (int i = 0; i < 2000; i++) text += "host pw" + std::to_string(i * 11) + " ";
  EXPECT_EQ(b.Scrub(text), ScrubOneByOne(b.Secrets(), text));
}

}  // namespace
}  // namespace tarnwick::redact
