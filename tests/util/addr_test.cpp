/*
 * Checks that IP and MAC addresses go from text or raw bytes into values and come back as one
 * fixed spelling. Text passes through ParseIP into an IPAddr and is printed by IPString or
 * AppendIP, while raw bytes enter through From. Several spellings of one address must print alike,
 * in lower case and with the zero run shortened. Malformed text makes ParseIP return false,
 * whereas bytes of an unsupported length give an empty value that prints as an empty string.
 */
#include <gtest/gtest.h>

#include "util/addr.hpp"

namespace tarnwick::util {
namespace {

// A failed parse is recorded with EXPECT because ASSERT works only in functions returning void, so
// the caller carries on with whatever a holds.
IPAddr mustParse(std::string_view text) {
  IPAddr a;
  EXPECT_TRUE(ParseIP(text, a)) << text;
  return a;
}

TEST(Addr, TextOfParsedAddresses) {
  struct Case {
    const char* in;
    const char* want;
    uint8_t len;
  } cases[] = {
      {"0.0.0.0", "0.0.0.0", 4},
      {"10.0.0.1", "10.0.0.1", 4},
      {"255.255.255.255", "255.255.255.255", 4},
      {"::", "::", 16},
      {"::1", "::1", 16},
      {"1::", "1::", 16},
      {"2001:DB8::1", "2001:db8::1", 16},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", 16},
      // A lone zero group is not compressed.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", 16},
      // The longest run wins; on a tie the first.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", 16},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", 16},
      {"fe80::0:0:ab:cd", "fe80::ab:cd", 16},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", 16},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8", 16},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", 16},
      {"ff02::00fb", "ff02::fb", 16},
      // IPv4-mapped addresses are written as IPv4.
      {"::ffff:192.0.2.1", "192.0.2.1", 16},
      {"::ffff:c000:0201", "192.0.2.1", 16},
      // Other embedded IPv4 forms are plain IPv6.
      {"::192.0.2.1", "::c000:201", 16},
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201", 16},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", 16},
  };
  for (const auto& c : cases) {
    IPAddr a = mustParse(c.in);
    EXPECT_EQ(a.len, c.len) << c.in;
    EXPECT_EQ(IPString(a), c.want) << c.in;
    // The prefix proves that AppendIP adds to the string and keeps what is already there.
    std::string appended = "x=";
    AppendIP(appended, a);
    EXPECT_EQ(appended, std::string("x=") + c.want);
  }
}

TEST(Addr, RejectsMalformedText) {
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "a.b.c.d", ":", ":::",
                          "1:2", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "12345::", "1:", ":1::",
                          "fe80::1%eth0", "::ffff:1.2.3", "1:2:3:4:5:6:7:1.2.3.4", "g::1"}) {
    IPAddr a;
    EXPECT_FALSE(ParseIP(bad, a)) << bad;
  }
}

TEST(Addr, FromBytesAndIPv4Forms) {
  const uint8_t v4[] = {192, 0, 2, 1};
  const uint8_t mapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
  // Differs from mapped only in bytes 10 and 11, which are zero instead of 0xFF; that alone makes
  // IsV4 false.
  const uint8_t compat[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1};
  const uint8_t five[] = {1, 2, 3, 4, 5};

  IPAddr a = IPAddr::From(v4), m = IPAddr::From(mapped), c = IPAddr::From(compat);
  EXPECT_TRUE(a.IsV4());
  EXPECT_FALSE(a.IsV4Mapped());
  EXPECT_TRUE(m.IsV4());
  EXPECT_TRUE(m.IsV4Mapped());
  EXPECT_FALSE(c.IsV4());
  // V4 gives the same four bytes for both encodings: the tail of the mapped form and the whole of
  // the plain one.
  EXPECT_TRUE(std::equal(m.V4().begin(), m.V4().end(), v4));
  EXPECT_TRUE(std::equal(a.V4().begin(), a.V4().end(), v4));
  EXPECT_FALSE(a == m);  // same host, different encodings

  EXPECT_TRUE(IPAddr::From(five).empty());
  EXPECT_EQ(IPString(IPAddr()), "");
  EXPECT_EQ(IPString(std::span<const uint8_t>(five)), "");
  EXPECT_EQ(IPString(std::span<const uint8_t>(mapped)), "192.0.2.1");
}

TEST(Addr, MACText) {
  const uint8_t mac[] = {0x00, 0x1B, 0x21, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(MACString(std::span<const uint8_t>(mac)), "00:1b:21:ab:cd:ef");
  EXPECT_EQ(MACString(MACAddr::From(mac)), "00:1b:21:ab:cd:ef");
  EXPECT_EQ(MACString(MACAddr()), "");
  // A MAC address needs exactly six bytes; five are refused, not padded.
  EXPECT_EQ(MACString(std::span<const uint8_t>(mac, 5)), "");
  EXPECT_TRUE(MACAddr::From(std::span<const uint8_t>(mac, 5)).empty());
}

}  // namespace
}  // namespace tarnwick::util
