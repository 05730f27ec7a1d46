/*
 * Tests the MCP server at two levels. The transport tests feed a whole input transcript to
 * serveTarnwickMCP and compare the reply lines and the exit code, covering both bare JSON lines
 * and Content-Length framing. The tool tests call tarnwickToolsCall directly, inside a temporary
 * working folder that holds one known capture, and check the argument rules, the confinement of
 * paths, redaction and the handling of index files. Relative file names depend on the working
 * directory that the fixture sets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/mcp.hpp"
#include "cli/user_state.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::Eth;

struct served {
  int code;
  std::vector<std::string> lines;
};

// Serves until the input ends, then splits the output into lines. Replies are one line each even
// when the request was framed; a header in the output would appear as extra lines and fail the
// comparison.
served serve(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  int code = serveTarnwickMCP(in, out);
  served s{code, {}};
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) s.lines.push_back(l);
  return s;
}

// Exactly 40 bytes long, which the transcripts with a handwritten Content-Length of 40 depend on.
// Changing this text means changing those numbers too.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
// The id is null because a message that cannot be parsed gives no id to answer to.
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";

// The length counts the body's bytes only, not the header or the blank line after it.
std::string framed(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

TEST(MCPTransport, Transcript) {
  struct Case {
    const char* name;
    std::string input;
    // 0 when the input ends between messages or before a body has begun, 1 when the framing is
    // unusable or a body is cut short.
    int code;
    std::vector<std::string> want;
  };
  // A bad line costs one parse error and serving goes on, so the ping after it is still answered;
  // a batch is treated the same way. A header block without a usable length ends the session
  // instead, since nothing then tells where the body stops. The length cap is tested one byte past
  // 1 MiB, at 1048577. Messages with no method, an empty one, or no usable id get no reply at all.
  std::vector<Case> cases{
      {"line", kPing + "\n", 0, {kPong}},
      {"last line without line feed", kPing, 0, {kPong}},
      {"framed", framed(kPing), 0, {kPong}},
      {"framed, header in another case and a content type",
       "content-TYPE: application/json\r\nCONTENT-LENGTH: 40\r\n\r\n" + kPing, 0, {kPong}},
      {"byte-order mark and blank lines", "\xEF\xBB\xBF\n\n  \t\r\n" + kPing + "\n\n" + kPing + "\n", 0, {kPong, kPong}},
      {"string id kept as written",
       R"({"jsonrpc":"2.0","id":"a\u0042c","method":"ping"})" "\n", 0, {R"({"jsonrpc":"2.0","id":"a\u0042c","result":{}})"}},
      {"number id kept as written", R"({"jsonrpc":"2.0","id":1.50e0,"method":"ping"})" "\n", 0,
       {R"({"jsonrpc":"2.0","id":1.50e0,"result":{}})"}},
      {"empty string id is answered", R"({"jsonrpc":"2.0","id":"","method":"ping"})" "\n", 0,
       {R"({"jsonrpc":"2.0","id":"","result":{}})"}},
      {"null id and no id are notifications",
       R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n" R"({"jsonrpc":"2.0","method":"ping"})" "\n", 0, {}},
      {"a response from the client is not answered", R"({"jsonrpc":"2.0","id":4,"result":{}})" "\n" + kPing, 0,
       {kPong}},
      {"garbage then a ping", "hello there\n" + kPing + "\n", 0, {kParseError, kPong}},
      {"a batch then a ping", "[" + kPing + "]\n" + kPing + "\n", 0, {kParseError, kPong}},
      {"invalid JSON on a line", "{\"jsonrpc\":\n" + kPing + "\n", 0, {kParseError, kPong}},
      {"method of the wrong type", R"({"jsonrpc":"2.0","id":1,"method":5})" "\n", 0, {kParseError}},
      {"unknown method", R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})" "\n", 0,
       {R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"method not found"}})"}},
      {"a length with a plus sign", "Content-Length: +40\r\n\r\n" + kPing, 0, {kPong}},
      {"an empty method is no request", R"({"jsonrpc":"2.0","id":1,"method":""})" "\n" + kPing, 0, {kPong}},
      {"numbers past a double's range are still JSON",
       R"({"jsonrpc":"2.0","id":1e400,"method":"ping","params":{"x":-1e999}})" "\n", 0,
       {R"({"jsonrpc":"2.0","id":1e400,"result":{}})"}},
      {"lone surrogates and bytes that are no UTF-8",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\\ud800\",\"method\":\"ping\",\"params\":{\"x\":\"\xff\xc0\x80\"}}\n", 0,
       {R"({"jsonrpc":"2.0","id":"\ud800","result":{}})"}},
      {"header block without a length", "Content-Type: x\r\n\r\n" + kPing, 1, {}},
      {"length zero", "Content-Length: 0\r\n\r\n" + kPing, 1, {}},
      {"length over the cap", "Content-Length: 1048577\r\n\r\n" + kPing, 1, {}},
      {"length that overflows", "Content-Length: 99999999999999999999999\r\n\r\n" + kPing, 1, {}},
      {"end inside the header block", "Content-Length: 40\r\n", 0, {}},
      {"end before the body", "Content-Length: 40\r\n\r\n", 0, {}},
      {"end inside the body", "Content-Length: 40\r\n\r\n{\"jsonrpc\"", 1, {}},
  };
  for (const auto& c : cases) {
    auto s = serve(c.input);
    EXPECT_EQ(s.code, c.code) << c.name;
    EXPECT_EQ(s.lines, c.want) << c.name;
  }
}

TEST(MCPTransport, OversizedLinesAndDeepNestingAreRefusedAndServingGoesOn) {
  // More than 2 MiB on one line, double the cap on framed bodies. The rest of the line has to be
  // skipped as well, or its remains would produce further parse errors before the pong.
  std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"" + std::string(2 << 20, 'a') + "\"}";
  auto s = serve(huge + "\n" + kPing + "\n");
  EXPECT_EQ(s.lines, (std::vector<std::string>{kParseError, kPong}));

  // About 200 kB, well below the size of the line above, so the nesting itself is what gets
  // refused. Parsing 100000 levels by recursion could exhaust the stack.
  std::string deep = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  s = serve(deep + "\n" + kPing + "\n");
  EXPECT_EQ(s.lines, (std::vector<std::string>{kParseError, kPong}));
}

TEST(MCPTransport, InitializeTwiceAndToolsList) {
  // The client asks for a protocol version other than the server's; the reply names the server's
  // own version rather than echoing the request. A second initialize gets the same answer and is
  // no error.
  std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-01-01"}})";
  auto s = serve(init + "\n" + init + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n");
  ASSERT_EQ(s.lines.size(), 3u);
  EXPECT_EQ(s.lines[0], s.lines[1]);
  EXPECT_EQ(s.lines[0],
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
            R"("serverInfo":{"name":"tarnwick","version":"0.3.2"}}})");
  auto tools = json::parse(s.lines[2])["result"]["tools"];
  ASSERT_EQ(tools.size(), 19u);
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    // find_packets is the one tool marked as active because it can write an index file next to the
    // capture. The safety line in the description and the readOnlyHint must agree on that.
    bool active = t["name"] == "find_packets";
    std::string desc = t["description"];
    std::string summary = active ? "\nSafety: active. This tool can write a local file and sends no probes."
                                 : "\nSafety: read-only. This tool reads local state or files and sends no probes.";
    EXPECT_TRUE(desc.ends_with(summary)) << desc;
    EXPECT_EQ(t["annotations"]["readOnlyHint"], !active);
    EXPECT_EQ(t["annotations"]["destructiveHint"], false);
    EXPECT_EQ(t["annotations"]["openWorldHint"], false);
    EXPECT_EQ(t["inputSchema"]["type"], "object");
  }
  EXPECT_EQ(names.front(), "capture_summary");
  // Positions are checked too, so inserting a tool in the middle of the list means adjusting these
  // indexes and the ones below.
  EXPECT_EQ(names[10], "capture_compare");
  EXPECT_EQ(names[11], "find_packets");
  EXPECT_EQ(names.back(), "check_policy");
  auto find = tools[11]["inputSchema"];
  EXPECT_EQ(find["required"], json::array({"file"}));
  EXPECT_EQ(find["properties"]["index"]["type"], "boolean");
  EXPECT_EQ(find["properties"]["packet"]["type"], "integer");
  EXPECT_NE(find["properties"]["ip"]["description"].get<std::string>().find("prefix"), std::string::npos);
  // A tool without parameters leaves "required" out altogether, but still has an empty
  // "properties" object.
  EXPECT_FALSE(tools[15]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[15]["inputSchema"]["properties"], json::object());
}

TEST(MCPTransport, ClosedOutputEndsWithOne) {
  std::istringstream in(kPing + "\n" + kPing + "\n");
  std::ostringstream out;
  // The stream is broken before serving starts, so the first reply already fails to be written.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(serveTarnwickMCP(in, out), 1);
}

TEST(MCPCommand, ExtraArgumentsAreAUsageError) {
  auto r = testing::RunCLI({"--no-log", "mcp", "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "usage: tarnwick mcp\n");
}

// Tool calls run in a folder of their own that is also the working
// directory, with fresh per-user state.
class MCPTools : public UserStateTest {
 protected:
  void SetUp() override {
    UserStateTest::SetUp();
    work_ = dir_.Path("work");
    fs::create_directories(work_);
    // The working directory belongs to the whole process, so the old one is kept for TearDown.
    old_ = fs::current_path();
    fs::current_path(work_);
    // Clears any value inherited from the environment, which could otherwise allow folders the
    // confinement test expects to be refused.
    setEnv("TARNWICK_ALLOW_DIRS", nullptr);
    // Twenty-two packets, one millisecond apart: two on TCP port 21 with a login in clear text,
    // then twenty UDP packets between another pair of hosts. The counts in FindPacketsArguments
    // and the redaction test are built on these.
    testing::PcapWriter w({.nano = true});
    auto t = util::Time::Unix(1700000000);
    w.Add(t, Eth().IPv4("10.1.1.1", "10.1.1.2").TCP(40000, 21).Payload("USER bob\r\n").Build());
    w.Add(t.Add(std::chrono::milliseconds(1)),
          Eth().IPv4("10.1.1.1", "10.1.1.2").TCP(40000, 21).Seq(11).Payload("PASS hunter2hunter2\r\n").Build());
    for (int i = 0; i < 20; i++)
      w.Add(t.Add(std::chrono::milliseconds(2 + i)), Eth().IPv4("10.1.1.3", "10.1.1.4").UDP(5000, 53).Zeros(12).Build());
    capture_ = w.Bytes();
    std::ofstream(work_ + "/c.pcap", std::ios::binary) << capture_;
  }
  void TearDown() override {
    // Leaves the test's folder before the base class cleans up, so the process does not stay in a
    // directory that may be removed.
    fs::current_path(old_);
    UserStateTest::TearDown();
  }
  // The tool result for a call.
  json call(const std::string& name, json args = json::object()) {
    // Arguments travel as serialized text, as they would from a client, so parsing is part of each
    // call.
    json params = {{"name", name}, {"arguments", args}};
    return tarnwickToolsCall(params.dump());
  }
  static std::string text(const json& r) { return r["content"][0]["text"]; }
  // Successful results may lack the key, so its absence counts as success.
  static bool isError(const json& r) { return r.value("isError", false); }

  std::string work_;
  fs::path old_;
  std::string capture_;
};

TEST_F(MCPTools, EnvelopeErrors) {
  // Malformed arguments come back as a normal tool result flagged isError, not as an exception.
  EXPECT_EQ(tarnwickToolsCall(""), json::parse(R"({"content":[{"text":"invalid tool arguments","type":"text"}],"isError":true})"));
  EXPECT_EQ(text(tarnwickToolsCall("[1]")), "invalid tool arguments");
  EXPECT_EQ(text(tarnwickToolsCall(R"({"name":"capture_summary","arguments":[1]})")), "invalid tool arguments");
  EXPECT_EQ(text(tarnwickToolsCall(R"({"arguments":{}})")), "unknown tool");
  // A number too large for a double must also end in a tool error instead of escaping from the
  // parser.
  auto huge = tarnwickToolsCall(R"({"name":"find_packets","arguments":{"file":"c.pcap","packet":1e400}})");
  EXPECT_TRUE(isError(huge)) << text(huge);
  auto unknown = call("no_such_tool");
  EXPECT_EQ(text(unknown), "unknown tool");
  EXPECT_TRUE(isError(unknown));
  auto scans = call("capture_scans");
  EXPECT_EQ(text(scans), "capture_scans is not in this build");
  // A known tool that this build does not offer is explained in plain text and not flagged, unlike
  // an unknown name.
  EXPECT_FALSE(scans.contains("isError"));
}

TEST_F(MCPTools, PathConfinement) {
  testing::TempDir other;
  std::string outside = other.Write("x.pcap", capture_);
  // The sibling's path begins with the full text of the working folder's path, so comparing
  // strings without regard to the separator would let it through.
  fs::create_directories(dir_.Path("work-sibling"));
  std::string sibling = dir_.Path("work-sibling") + "/c.pcap";
  std::ofstream(sibling, std::ios::binary) << capture_;
  // The link lies inside the allowed folder but leads out of it, so the check has to look at the
  // target.
  fs::create_symlink(outside, work_ + "/link.pcap");
  // Opening a FIFO that has no writer blocks, so it must be refused before it is opened for
  // reading.
  ASSERT_EQ(::mkfifo((work_ + "/fifo.pcap").c_str(), 0600), 0);

  struct Case {
    std::string file;
    std::string error;  // empty: allowed
  };
  // The folder "sub" is never created, yet "./sub/../c.pcap" is accepted, so ".." is resolved in
  // the text of the path. A name made of blanks counts as not given.
  std::vector<Case> cases{
      {"c.pcap", ""},
      {"./sub/../c.pcap", ""},
      {work_ + "/c.pcap", ""},
      {"  ", "file is required"},
      {outside, "path is outside the allowed folders"},
      {"../work-sibling/c.pcap", "path is outside the allowed folders"},
      {sibling, "path is outside the allowed folders"},
      {"link.pcap", "path is outside the allowed folders"},
      {"fifo.pcap", "not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = call("capture_summary", {{"file", c.file}});
    if (c.error.empty()) {
      EXPECT_FALSE(isError(r)) << c.file << ": " << text(r);
    } else {
      EXPECT_TRUE(isError(r)) << c.file;
      EXPECT_NE(text(r).find(c.error), std::string::npos) << c.file << ": " << text(r);
    }
  }
  // The allowed folders of the environment, one of them with a trailing
  // separator; a folder whose name only begins the same stays outside.
  setEnv("TARNWICK_ALLOW_DIRS", (other.path() + "/;" + dir_.Path("nothing")).c_str());
  // The file and the link that were refused above now pass, because the folder they lead to has
  // been allowed.
  EXPECT_FALSE(isError(call("capture_summary", {{"file", outside}})));
  EXPECT_FALSE(isError(call("capture_summary", {{"file", "link.pcap"}})));
  EXPECT_TRUE(isError(call("capture_summary", {{"file", sibling}})));
  auto missing = call("capture_summary", {{"file", "missing.pcap"}});
  EXPECT_TRUE(isError(missing));
  // A file that does not exist is reported by name, so the client can tell which argument was
  // wrong.
  EXPECT_NE(text(missing).find("missing.pcap"), std::string::npos);
}

TEST_F(MCPTools, AnalysisToolsAreRedactedAndFiltered) {
  auto findings = json::parse(text(call("capture_findings", {{"file", "c.pcap"}})));
  EXPECT_EQ(findings["redacted"], true);
  // Searching the whole serialized document catches an address or password in whichever field it
  // might appear.
  std::string all = findings.dump();
  EXPECT_EQ(all.find("10.1.1.1"), std::string::npos);
  EXPECT_EQ(all.find("hunter2hunter2"), std::string::npos);
  ASSERT_FALSE(findings["findings"].empty());

  auto summary = json::parse(text(call("capture_summary", {{"file", "c.pcap"}})));
  // The summary tool leaves the findings out, although the same capture has just produced some.
  EXPECT_EQ(summary["detail"], "summary");
  EXPECT_TRUE(summary["findings"].is_null() || summary["findings"].empty());

  // Only the module's findings, and counts and score that agree with them.
  for (const char* tool : {"capture_crypto", "capture_udp_gaps", "capture_jitter"}) {
    auto d = json::parse(text(call(tool, {{"file", "c.pcap"}})));
    int64_t total = 0;
    // Indexing a non-const JSON object with an unknown key yields null, so a report without counts
    // is taken as zero.
    if (d["finding_counts"].is_object())
      for (const auto& [k, v] : d["finding_counts"].items()) total += v.get<int64_t>();
    size_t n = d["findings"].is_array() ? d["findings"].size() : 0;
    EXPECT_EQ(total, int64_t(n)) << tool;
    // The full analysis of this capture does have findings, so a score taken from it and not
    // recomputed for the module would show here.
    if (n == 0) EXPECT_EQ(d["health"]["score"], 100) << tool;
  }

  auto vantage = json::parse(text(call("capture_vantage", {{"file", "c.pcap"}})));
  EXPECT_TRUE(vantage.contains("kind"));

  auto voip = call("run_profile", {{"file", "c.pcap"}, {"profile", "voip"}});
  EXPECT_FALSE(isError(voip)) << text(voip);
  auto nope = call("run_profile", {{"file", "c.pcap"}, {"profile", "nope"}});
  EXPECT_TRUE(isError(nope));
  EXPECT_EQ(text(nope), "unknown profile \"nope\"");
}

TEST_F(MCPTools, FindPacketsArguments) {
  // Returns the number of matching packets. An empty argument list arrives as JSON null, which
  // turns into an object when the file name is assigned.
  auto count = [&](json args) {
    args["file"] = "c.pcap";
    auto r = call("find_packets", args);
    EXPECT_FALSE(isError(r)) << text(r);
    auto j = json::parse(text(r));
    return j.is_array() ? j.size() : 0;
  };
  EXPECT_EQ(count({}), 22u);
  // A limit of 0 means no limit, and one far beyond integer range is accepted with the same
  // effect.
  EXPECT_EQ(count({{"limit", 0}}), 22u);
  EXPECT_EQ(count({{"limit", 3}}), 3u);
  EXPECT_EQ(count({{"limit", 1e30}}), 22u);
  EXPECT_EQ(count({{"packet", 2.7}}), 1u);
  EXPECT_EQ(count({{"port", 21}}), 2u);
  EXPECT_EQ(count({{"ip", "10.1.1.3"}}), 20u);
  // Addresses are read as find --ip reads them: other spellings and prefixes.
  EXPECT_EQ(count({{"ip", "::ffff:10.1.1.3"}}), 20u);
  EXPECT_EQ(count({{"ip", " 10.1.1.1 "}}), 2u);
  EXPECT_EQ(count({{"ip", "10.1.1.0/30"}}), 22u);
  EXPECT_EQ(count({{"ip", "10.1.1.4/32"}}), 20u);
  EXPECT_EQ(count({{"ip", "10.1.1.8/29"}}), 0u);
  EXPECT_EQ(count({{"ip", ""}}), 22u);
  // Values that a careless conversion would wrap into range: 65616 is 65536 + 80 and would turn
  // into port 80, and 4294967296 is 2^32 and would turn into 0. Packet 0 is refused because
  // numbering starts at 1.
  for (json bad : {json{{"packet", -1}}, json{{"packet", 4294967296.0}}, json{{"packet", 0}}, json{{"port", 65616}},
                   json{{"port", -1}}, json{{"port", 1e30}}, json{{"ip", "10.1.1"}}, json{{"ip", "10.1.1.3/33"}},
                   json{{"ip", "host-1"}}}) {
    bad["file"] = "c.pcap";
    auto r = call("find_packets", bad);
    EXPECT_TRUE(isError(r)) << bad.dump();
  }
  // None of the searches above asked for an index, so none may have left one; this has to be
  // checked before the next call creates it.
  EXPECT_FALSE(fs::exists(work_ + "/c.pcap.twidx"));
  EXPECT_EQ(count({{"index", true}, {"packet", 5}}), 1u);
  EXPECT_TRUE(fs::is_regular_file(work_ + "/c.pcap.twidx"));
}

// A link planted where the index goes must not redirect the write out of
// the allowed folders.
TEST_F(MCPTools, SymlinkedSidecarIsNotFollowedOutside) {
  testing::TempDir other;
  std::string victim = other.Write("victim", "keep me");
  fs::create_symlink(victim, work_ + "/c.pcap.twidx");
  auto r = call("find_packets", {{"file", "c.pcap"}, {"index", true}});
  EXPECT_TRUE(isError(r));
  // The error alone is not enough: the target must also be untouched, not emptied before the
  // refusal.
  EXPECT_EQ(other.Read("victim"), "keep me");
}

// A FIFO where the index would be must not block the server: the index is
// not used and the capture is scanned.
TEST_F(MCPTools, FIFOInPlaceOfTheIndexIsPassedOver) {
  ASSERT_EQ(::mkfifo((work_ + "/c.pcap.twidx").c_str(), 0600), 0);
  // Nothing ever writes to the FIFO, so an attempt to read it as an index would hang this call.
  auto r = call("find_packets", {{"file", "c.pcap"}, {"packet", 2}});
  ASSERT_FALSE(isError(r)) << text(r);
  EXPECT_EQ(json::parse(text(r)).size(), 1u);
}

TEST_F(MCPTools, ReportsNameFilesAsTheClientWroteThem) {
  auto d = json::parse(text(call("capture_summary", {{"file", "c.pcap"}})));
  EXPECT_EQ(d["summary"]["files"], json::array({"c.pcap"}));
  auto c = json::parse(text(call("capture_compare", {{"file", "c.pcap"}, {"other", "./c.pcap"}})));
  // The name is reported as given, with "./" intact and without the absolute path of the folder,
  // even though both arguments lead to the same file.
  EXPECT_EQ(c["summary"]["files"], json::array({"c.pcap", "./c.pcap"}));
}

TEST_F(MCPTools, PolicyModulesAndLookups) {
  // The policy sets only a name, so the native VLAN of 1 below is a default. The digest is 32
  // bytes written as 64 hex digits.
  std::ofstream(work_ + "/p.yaml") << "name: office\n";
  auto p = call("check_policy", {{"policy", "p.yaml"}});
  ASSERT_FALSE(isError(p)) << text(p);
  auto pj = json::parse(text(p));
  EXPECT_EQ(pj["native_vlan"], 1);
  EXPECT_EQ(pj["sha256"].get<std::string>().size(), 64u);
  // Looks at the raw text, because the order in which keys were written is lost once it has been
  // parsed.
  EXPECT_EQ(text(p).substr(0, 15), "{\"native_vlan\":");
  // The empty braces make the arguments JSON null, which is treated like an empty object: the
  // complaint is about the file, not about invalid arguments.
  EXPECT_EQ(text(call("check_policy", {})), "file is required");

  auto modules = json::parse(text(call("list_modules")));
  ASSERT_EQ(modules.size(), 39u);
  int available = 0;
  // Each true adds one, giving the number of modules available out of the 39 listed.
  for (const auto& m : modules) available += m["available"].get<bool>();
  EXPECT_EQ(available, 12);
  EXPECT_EQ(modules[0]["id"], "core");

  auto mac = call("mac_vendor_lookup", {{"mac", "ff:ff:ff:ff:ff:ff"}});
  EXPECT_FALSE(isError(mac)) << text(mac);
  EXPECT_EQ(json::parse(text(mac))["kind"], "multicast");

  auto rules = call("rules_status");
  EXPECT_FALSE(isError(rules)) << text(rules);
  // A result of 0 from rfind with start position 0 means that the text begins with this phrase.
  EXPECT_EQ(text(rules).rfind("Rules last updated: ", 0), 0u) << text(rules);

  auto cmp = call("capture_compare", {{"file", "c.pcap"}, {"other", "c.pcap"}});
  ASSERT_FALSE(isError(cmp)) << text(cmp);
  EXPECT_EQ(json::parse(text(cmp))["modules_run"], json::array({"compare"}));
  // Both captures are required; leaving out the second is an error, not a comparison of the file
  // with itself.
  EXPECT_TRUE(isError(call("capture_compare", {{"file", "c.pcap"}})));
}

}  // namespace
}  // namespace tarnwick::cli
