/*
 * Renders documents with HTML and compares the page text exactly, so a change to the report's
 * wording, section order or styles has to be made here as well. The expected page is joined from
 * kHead, the icon as Base64, kAfterIcon, the sections under test and kTail. body() checks the
 * closing integrity comment and strips it, which leaves a plain string comparison for the rest.
 * Other tests cover escaping, the integrity digest and the PNG structure of the icon, and one
 * writes the page of fullDocument() to disk on request.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/html.hpp"
#include "report/icon.hpp"
#include "util/crypto.hpp"
#include "util/io.hpp"

namespace tarnwick::report {
namespace {

using model::Document;
using model::Finding;

// Ends in the middle of the href attribute, because the Base64 text of the icon follows directly.
// kAfterIcon opens with the quote that closes the attribute.
const std::string kHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64,";
// The adjacent literals join into one string without separators, so a space or line break added to
// the real style sheet shows up as a mismatch.
const std::string kAfterIcon =
    "\"><title>Heronvale Tarnwick™ report</title><style>"
    "body{font-family:Segoe UI,Ubuntu,sans-serif;margin:2rem;color:#1c1917;background:#fafaf9}"
    "h1{font-size:1.4rem;margin-bottom:.2rem}table{border-collapse:collapse;width:100%;margin:1rem 0}"
    "th,td{border:1px solid #d6d3d1;padding:.4rem .6rem;text-align:left;vertical-align:top}"
    "th{background:#f5f5f4}.banner{background:#fff7ed;border:1px solid #fdba74;padding:.8rem 1rem;margin:1rem 0}"
    ".sev-Critical{color:#9f1239}.sev-High{color:#c2410c}.sev-Medium{color:#a16207}.sev-Low{color:#3f6212}"
    ".sev-Info{color:#44403c}"
    "button{font:inherit;padding:.15rem .4rem}footer{margin-top:2rem;color:#57534e;font-size:.9rem}"
    "</style></head><body><h1>Heronvale Tarnwick™ report</h1>";
// Follows the footer and ends the part of the page that the digest covers. The integrity comment
// comes after its final newline.
const std::string kTail =
    "<p>Integrity check: unchanged since generated (not proof of origin)</p><script>"
    "document.querySelectorAll(\"button.copy\").forEach(function(b){b.addEventListener(\"click\",function(){"
    "var t=b.getAttribute(\"data-copy\");if(navigator.clipboard){navigator.clipboard.writeText(t);}});});"
    "</script></body></html>\n";

// The page without its integrity comment, after checking that the comment
// is the last line and holds the digest of everything before it.
std::string body(const std::string& page) {
  // Searches from the back, since the real comment is the last one even if the same text occurs
  // earlier in the page.
  size_t at = page.rfind("<!--tarnwick-integrity:sha256:");
  EXPECT_NE(at, std::string::npos);
  // EXPECT_NE records the failure but lets the function go on, and substr(npos) would throw.
  // Returning the page unchanged keeps the caller's comparison meaningful.
  if (at == std::string::npos) return page;
  std::string before = page.substr(0, at);
  // Comparing everything from the marker to the end of the page also proves that nothing follows
  // the comment's newline.
  EXPECT_EQ(page.substr(at), "<!--tarnwick-integrity:sha256:" + util::HexEncode(integritySum(before)) + "-->\n");
  return before;
}

// Fills the optional sections and puts <, &, single and double quotes into different fields, so
// that the exact comparison also shows where escaping is applied.
// WritesTheFixtureReportForTheBrowserCheck uses the same document.
Document fullDocument() {
  Document d;
  d.Rules = {"2024.05.1", "2024-05-01", "The rule pack is 40 days old.", "Rules updated to 2024.05.1."};
  d.Vantage.Banner = "Captured on a SPAN port <switch>.";
  d.Summary.Packets = 1234;
  d.Summary.Bytes = 567890;
  d.Summary.Flows = 7;
  d.Summary.Hosts = 3;
  d.Summary.TaggedFrames = 10;
  d.Summary.UntaggedFrames = 1224;
  d.Summary.Format = "pcapng (little-endian)";
  d.Summary.TruncationNote = "Frames were cut at 96 bytes.";
  d.Summary.LimitedChecks = {"TLS", "SSH"};
  d.Health = {81, {"Loss on ip-1 & ip-2."}};
  d.Gaming = model::Gaming{2, {"Game"}, 70, "Jitter 'high'."};
  d.VLANs = {{"100", "tagged", 10, 1500, 2, 1, {}, false}};
  d.TopTalkers = {{"ip-1", "mac-1", "100", "Acme \"Net\"", 900, 120000}};
  Finding f;
  f.ID = "crypto-0001";
  f.Module = "crypto";
  f.Type = "crypto-tls-version";
  f.Severity = "High";
  f.Confidence = "high";
  f.Subject.IP = "ip-1";
  f.Verdict = "ip-1 uses TLS 1.0 <script>alert(1)</script>";
  f.HowSpotted = "ClientHello";
  f.WhatToDo = "Upgrade";
  f.Label = "Old";
  // The frame numbers come out as "frames [3 17 42]". The second finding gets an Evidence with no
  // frames, and its cell must stay empty.
  f.Evidence = model::Evidence{{3, 17, 42}, "", "", {}};
  // Two filters share one code element and one copy button, joined by a newline in both the
  // visible text and the data-copy attribute.
  f.Filters = {"ip.addr == 10.0.0.1", "tls.handshake.version == 0x0301 && frame contains \"x\""};
  Finding g;
  g.ID = "tcp-0001";
  g.Module = "tcp";
  g.Severity = "Low";
  g.Verdict = "Slow";
  g.Evidence = model::Evidence{};
  d.Findings = {f, g};
  // Medium is present with a count of zero and must be left out: the page shows "High 1 · Low 1 ·
  // ", with a separator after each shown entry, the last included.
  d.SeverityCounts = std::map<std::string, int64_t>{{"High", 1}, {"Low", 1}, {"Medium", 0}};
  d.InputWarnings = {"b.pcap: cut short"};
  return d;
}

TEST(HTML, WholePage) {
  Document d = fullDocument();
  std::string page = HTML(d);
  // The text of the client line is taken from the model instead of being spelled out here; this
  // test only fixes where it appears and that it is escaped. The size has to be asserted first
  // because clients[0] is read below.
  auto clients = model::WeakCryptoClients(d.Findings);
  ASSERT_EQ(clients.size(), 1u);
  std::string want =
      kHead + util::Base64Encode(iconPNG()) + kAfterIcon +
      "<p>2024.05.1 · Rules last updated: 2024-05-01 (pack 2024.05.1)</p>"
      "<p>The rule pack is 40 days old.</p><p>Rules updated to 2024.05.1.</p>"
      "<div class=\"banner\">Captured on a SPAN port &lt;switch&gt;.</div>"
      "<h2>Summary</h2><table><tr><th>Packets</th><th>Bytes</th><th>Flows</th><th>Hosts</th><th>Tagged</th>"
      "<th>Untagged</th><th>Findings</th></tr><tr><td>1234</td><td>567890</td><td>7</td><td>3</td><td>10</td>"
      "<td>1224</td><td>2</td></tr></table>"
      "<p>High 1 · Low 1 · </p>"
      "<h2>VLANs</h2><table><tr><th>VLAN</th><th>Tag</th><th>Packets</th><th>Bytes</th><th>Hosts</th><th>Flows</th>"
      "</tr><tr><td>100</td><td>tagged</td><td>10</td><td>1500</td><td>2</td><td>1</td></tr></table>"
      "<h2>Top talkers</h2><table><tr><th>Host</th><th>MAC</th><th>VLAN</th><th>Vendor</th><th>Packets</th>"
      "<th>Bytes</th></tr><tr><td>ip-1</td><td>mac-1</td><td>100</td><td>Acme &#34;Net&#34;</td><td>900</td>"
      "<td>120000</td></tr></table>"
      "<h2>Clients using weak or outdated encryption</h2><ul><li>" + esc(clients[0]) + "</li></ul>" +
      "<p>File format: pcapng (little-endian). </p>"
      "<p>Frames were cut at 96 bytes.</p><p>Limited because payload was cut: TLS, SSH</p>"
      "<p>Health score: 81</p><ul><li>Loss on ip-1 &amp; ip-2.</li></ul>"
      "<h2>Gaming health</h2><p>Score 70. Jitter &#39;high&#39;.</p>"
      "<h2>Findings</h2><table><tr><th>Severity</th><th>Module</th><th>Verdict</th><th>Evidence</th>"
      "<th>Filter</th></tr>"
      "<tr><td class=\"sev-High\">High</td><td>crypto</td>"
      "<td>ip-1 uses TLS 1.0 &lt;script&gt;alert(1)&lt;/script&gt;</td><td>frames [3 17 42]</td><td>"
      "<code>ip.addr == 10.0.0.1\ntls.handshake.version == 0x0301 &amp;&amp; frame contains &#34;x&#34;</code> "
      "<button class=\"copy\" data-copy=\"ip.addr == 10.0.0.1\ntls.handshake.version == 0x0301 &amp;&amp; "
      "frame contains &#34;x&#34;\">Copy</button>"
      "<div>How we spotted it: ClientHello</div><div>What to do: Upgrade</div><div>Old</div></td></tr>"
      "<tr><td class=\"sev-Low\">Low</td><td>tcp</td><td>Slow</td><td></td><td></td></tr>"
      "</table>"
      "<p>b.pcap: cut short</p>"
      "<footer>Heronvale Tarnwick™ report · Offline capture analysis; captures and reports stay on this "
      "computer.</footer>" +
      kTail;
  EXPECT_EQ(body(page), want);
}

// With a default document the summary table, the banner element and the health score remain, while
// the sections for VLANs, talkers, gaming and findings vanish along with their headings. Empty
// rule fields still leave their fixed words, as in "(pack )".
TEST(HTML, EmptyDocumentKeepsTheFixedParts) {
  Document d;
  std::string page = body(HTML(d));
  std::string want = kHead + util::Base64Encode(iconPNG()) + kAfterIcon +
                     "<p> · Rules last updated:  (pack )</p>"
                     "<div class=\"banner\"></div>"
                     "<h2>Summary</h2><table><tr><th>Packets</th><th>Bytes</th><th>Flows</th><th>Hosts</th>"
                     "<th>Tagged</th><th>Untagged</th><th>Findings</th></tr><tr><td>0</td><td>0</td><td>0</td>"
                     "<td>0</td><td>0</td><td>0</td><td>0</td></tr></table>"
                     "<p>Health score: 0</p>"
                     "<footer>Heronvale Tarnwick™ report · Offline capture analysis; captures and reports stay on "
                     "this computer.</footer>" +
                     kTail;
  EXPECT_EQ(page, want);
  // Counts present but empty: no severity line either; all zero: an empty one.
  d.SeverityCounts = std::map<std::string, int64_t>{};
  EXPECT_EQ(HTML(d).find("<p></p>"), std::string::npos);
  // The paragraph depends on the map having entries, not on an entry being shown: Info with 0
  // opens the paragraph but adds no text to it.
  d.SeverityCounts = std::map<std::string, int64_t>{{"Info", 0}};
  EXPECT_NE(HTML(d).find("</table><p></p><p>Health score"), std::string::npos);
}

TEST(HTML, EscapesEveryDocumentText) {
  // Quotes become the numeric forms &#39; and &#34;, not named entities, and the page tests rely
  // on that exact spelling.
  EXPECT_EQ(esc("a&b'c<d>e\"f"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  Document d;
  Finding f;
  f.Severity = "x\"><script>";
  f.Module = "<m>";
  f.Verdict = "<script>alert('x')</script>";
  f.Filters = {"http.host == \"a\""};
  d.Findings = {f};
  std::string page = HTML(d);
  // The severity is written twice, as part of a class attribute and as cell text. In the attribute
  // an unescaped quote would end the value early, so both places are checked.
  EXPECT_NE(page.find("<td class=\"sev-x&#34;&gt;&lt;script&gt;\">x&#34;&gt;&lt;script&gt;</td><td>&lt;m&gt;</td>"
                      "<td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td>"),
            std::string::npos);
  EXPECT_NE(page.find("data-copy=\"http.host == &#34;a&#34;\""), std::string::npos);
  // The only script element is the copy script.
  EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
}

// The digest is taken over the text plus one zero byte, so a plain SHA-256 of the same text must
// not match it.
TEST(HTML, IntegritySumCoversATrailingZeroByte) {
  std::string text = "<html>report</html>\n";
  util::Digest plain = util::SHA256(text);
  // The zero byte is built with an explicit count, because appending the literal "\0" would stop
  // at the terminator and add nothing.
  util::Digest withZero = util::SHA256(text + std::string(1, '\0'));
  EXPECT_EQ(integritySum(text), withZero);
  EXPECT_NE(integritySum(text), plain);
}

// Reads four bytes, highest first: 00 00 00 20 gives 32. Going through uint8_t keeps bytes from
// 0x80 up from being sign-extended where char is signed. The caller must make sure that at + 4
// lies within the text.
uint32_t be32(std::string_view s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// The icon is a well-formed PNG: signature, checked chunks, a 32x32 RGBA
// header and image data that inflates to exactly 32 filtered rows.
TEST(HTML, IconIsA32x32RGBAPNG) {
  std::string_view png = iconPNG();
  ASSERT_GT(png.size(), 8u);
  ASSERT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  std::vector<std::string> kinds;
  size_t at = 8;
  // A chunk takes 12 bytes besides its data: four each for length, kind and checksum. The loop
  // therefore stops when not even an empty chunk would fit.
  while (at + 12 <= png.size()) {
    uint32_t len = be32(png, at);
    // The length comes from the data itself, so it is checked against the end of the picture
    // before the data and checksum are read with it.
    ASSERT_LE(at + 12 + len, png.size());
    std::string_view kind = png.substr(at + 4, 4);
    std::string_view data = png.substr(at + 8, len);
    // The checksum covers the kind and the data but not the length field, hence the start at at +
    // 4 and the size len + 4.
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    EXPECT_EQ(crc, be32(png, at + 8 + len)) << kind;
    kinds.emplace_back(kind);
    if (kind == "IHDR") {
      ASSERT_EQ(len, 13u);
      EXPECT_EQ(be32(data, 0), 32u);
      EXPECT_EQ(be32(data, 4), 32u);
      EXPECT_EQ(uint8_t(data[8]), 8);   // bits per channel
      EXPECT_EQ(uint8_t(data[9]), 6);   // RGBA
      EXPECT_EQ(uint8_t(data[12]), 0);  // not interlaced
    }
    // Image data may be split over several IDAT chunks that form one zlib stream, so they are
    // joined before inflating.
    if (kind == "IDAT") idat += data;
    at += 12 + len;
  }
  // Landing exactly on the end shows that no stray bytes follow the last chunk.
  EXPECT_EQ(at, png.size());
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "IHDR");
  EXPECT_EQ(kinds.back(), "IEND");
  // Each row is one filter byte and 32 pixels of 4 bytes, 129 in all, so 32 rows make 4128. The
  // buffer holds one byte more, so that a stream which is too long shows up as a wrong length or
  // as an error from uncompress.
  std::string raw(32 * (1 + 32 * 4) + 1, '\0');
  uLongf rawLen = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLen, reinterpret_cast<const Bytef*>(idat.data()),
                       idat.size()),
            Z_OK);
  EXPECT_EQ(rawLen, 32u * (1 + 32 * 4));
  // Not a blank picture: some pixels are opaque, some transparent.
  int opaque = 0, clear = 0;
  for (size_t row = 0; row < 32; row++)
    for (size_t x = 0; x < 32; x++) {
      // Skips the row's filter byte and picks the fourth byte of the pixel. Row 1, x 0 reads index
      // 129 + 1 + 0 + 3 = 133; the last pixel reads 4127, the last byte of the 4128.
      uint8_t alpha = uint8_t(raw[row * 129 + 1 + x * 4 + 3]);
      opaque += alpha == 255;
      clear += alpha == 0;
    }
  EXPECT_GT(opaque, 500);
  EXPECT_GT(clear, 0);
}

// scripts/check-html.sh asks for the fixture report through this variable
// and opens it in a browser; in a plain test run there is nothing to write.
TEST(HTMLSample, WritesTheFixtureReportForTheBrowserCheck) {
  const char* path = std::getenv("TARNWICK_HTML_SAMPLE");
  // An unset variable and an empty one are treated alike, and the test then counts as skipped, not
  // failed.
  if (!path || !*path) GTEST_SKIP() << "TARNWICK_HTML_SAMPLE names no file";
  std::string page = HTML(fullDocument());
  ASSERT_TRUE(util::WriteFileAtomic(path, page, 0644));
  // Reading the file back proves that the bytes on disk are those of the page, newlines and
  // non-ASCII characters included.
  auto back = util::ReadFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, page);
}

}  // namespace
}  // namespace tarnwick::report
