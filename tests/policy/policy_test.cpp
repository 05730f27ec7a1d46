/*
 * Pins down how policy text becomes a Policy. Parse takes a path, kept as a label, and the text
 * itself; it reads YAML or JSON into the same fields and stores the raw bytes and their SHA-256
 * digest beside them. Load does the same for a file on disk and reports read failures through the
 * same kind of error. NativeVLAN answers 1 where a policy gives no native VLAN or gives 0. The
 * tests share no state, and they check has_value before using a result, so a failure prints its
 * message instead of reading a value that is not there.
 */
#include "policy/policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/crypto.hpp"

namespace tarnwick::policy {
namespace {

using ::testing::HasSubstr;

// The digest of zero bytes, in the lower-case hex form that Parse stores. Written out as a literal
// so that the empty-policy test does not depend on util::SHA256 being right.
constexpr const char* kEmptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Parse, YAMLAndJSONGiveTheSamePolicyWithDifferentDigests) {
  const std::string yaml = "vlan:\n  native: 10\n  dhcp: [20, 30]\n";
  const std::string jsonText = "\n\n  {\"vlan\": {\"native\": 10, \"dhcp\": [20, 30]}}\n";
  auto y = Parse("p.yaml", yaml);
  auto j = Parse("p.json", jsonText);
  ASSERT_TRUE(y.has_value()) << y.error().message;
  ASSERT_TRUE(j.has_value()) << j.error().message;
  // Pointers let one set of checks run over both results without copying either, so the two
  // syntaxes cannot drift apart in what is asserted.
  for (const Policy* p : {&*y, &*j}) {
    EXPECT_EQ(NativeVLAN(*p), 10);
    EXPECT_EQ(p->VLAN.DHCP, (std::vector<int64_t>{20, 30}));
    EXPECT_TRUE(p->VLAN.Untagged.empty());
  }
  EXPECT_EQ(y->Path, "p.yaml");
  EXPECT_EQ(y->Raw, yaml);
  EXPECT_EQ(j->Raw, jsonText);
  // The digest is of the bytes as read, leading blank lines included.
  EXPECT_EQ(j->SHA256, util::HexEncode(util::SHA256(jsonText)));
  EXPECT_EQ(y->SHA256, util::HexEncode(util::SHA256(yaml)));
  // Equal settings do not mean equal digests: the digest identifies the exact text, so
  // reformatting a policy changes it even when no field changes.
  EXPECT_NE(y->SHA256, j->SHA256);
  EXPECT_EQ(y->SHA256.size(), 64u);
}

TEST(Parse, EmptyAndVLANlessPoliciesUseNativeVLANOne) {
  // Covers a missing document, blanks only, a document without a vlan section, an explicit 0 in
  // both syntaxes, and a vlan key whose value is null. None of these is an error, and 0 counts as
  // "not set" rather than as a VLAN number.
  for (std::string text : {"", "   \n", "dns:\n  resolvers: [10.0.0.53]\n", "{}", "{\"vlan\": {\"native\": 0}}",
                           "vlan:\n  native: 0\n", "vlan:\n"}) {
    auto p = Parse("x", text);
    ASSERT_TRUE(p.has_value()) << "[" << text << "]: " << p.error().message;
    // Parse must fill in the field itself, so code that reads VLAN.Native directly sees the same 1
    // as code that calls NativeVLAN.
    EXPECT_EQ(p->VLAN.Native, 1) << text;
    EXPECT_EQ(NativeVLAN(*p), 1) << text;
  }
  auto empty = Parse("empty", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->SHA256, kEmptySHA256);
  // This Policy never went through Parse, so the default must also hold in NativeVLAN.
  EXPECT_EQ(NativeVLAN(Policy{}), 1);
}

TEST(Parse, EverySectionIsRead) {
  // Besides the known sections, the text holds a group with an empty list and a section the reader
  // does not know. The unknown section must be skipped without an error, even though its value is
  // a nested map.
  const std::string yaml = R"(file_transfer: [ftp, tftp]
remote_access:
  protocols: [ssh]
  from: [10.0.0.0/8]
remote_control:
  allowed_tools: [vnc]
dns:
  resolvers: [10.0.0.53, 10.0.0.54]
org_nets: [10.0.0.0/8]
groups:
  servers: [10.1.0.0/16]
  printers: []
vpn:
  allowed: [wireguard]
monitoring:
  sanctioned:
    - src: 10.0.0.5
      dst: 10.0.0.9
      type: span
vlan:
  native: 99
  untagged: [1]
  dhcp: [20]
duplicate_mac: ["00:11:22:33:44:55"]
unknown_section: {whatever: [1, 2]}
)";
  auto p = Parse("full.yaml", yaml);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->FileTransfer, (std::vector<std::string>{"ftp", "tftp"}));
  EXPECT_EQ(p->RemoteAccess.Protocols, (std::vector<std::string>{"ssh"}));
  EXPECT_EQ(p->RemoteAccess.From, (std::vector<std::string>{"10.0.0.0/8"}));
  EXPECT_EQ(p->RemoteControl.AllowedTools, (std::vector<std::string>{"vnc"}));
  EXPECT_EQ(p->DNS.Resolvers.size(), 2u);
  EXPECT_EQ(p->OrgNets, (std::vector<std::string>{"10.0.0.0/8"}));
  ASSERT_EQ(p->Groups.size(), 2u);
  EXPECT_EQ(p->Groups.at("servers"), (std::vector<std::string>{"10.1.0.0/16"}));
  // The map's at() throws for a missing key, so this also shows that a group with no members is
  // kept as an empty entry and not dropped.
  EXPECT_TRUE(p->Groups.at("printers").empty());
  EXPECT_EQ(p->VPN.Allowed, (std::vector<std::string>{"wireguard"}));
  ASSERT_EQ(p->Monitoring.Sanctioned.size(), 1u);
  EXPECT_EQ(p->Monitoring.Sanctioned[0].Src, "10.0.0.5");
  EXPECT_EQ(p->Monitoring.Sanctioned[0].Dst, "10.0.0.9");
  EXPECT_EQ(p->Monitoring.Sanctioned[0].Type, "span");
  EXPECT_EQ(p->VLAN.Native, 99);
  EXPECT_EQ(p->VLAN.Untagged, (std::vector<int64_t>{1}));
  EXPECT_EQ(p->VLAN.DHCP, (std::vector<int64_t>{20}));
  EXPECT_EQ(p->DuplicateMAC, (std::vector<std::string>{"00:11:22:33:44:55"}));

  // The same policy in JSON, with an unknown key whose value is null. Most checks below compare
  // with the YAML result, which the literals above have already verified.
  const std::string jsonText = R"({"file_transfer":["ftp","tftp"],"remote_access":{"protocols":["ssh"],"from":["10.0.0.0/8"]},
    "remote_control":{"allowed_tools":["vnc"]},"dns":{"resolvers":["10.0.0.53","10.0.0.54"]},"org_nets":["10.0.0.0/8"],
    "groups":{"servers":["10.1.0.0/16"],"printers":[]},"vpn":{"allowed":["wireguard"]},
    "monitoring":{"sanctioned":[{"src":"10.0.0.5","dst":"10.0.0.9","type":"span"}]},
    "vlan":{"native":99,"untagged":[1],"dhcp":[20]},"duplicate_mac":["00:11:22:33:44:55"],"extra":null})";
  auto j = Parse("full.json", jsonText);
  ASSERT_TRUE(j.has_value()) << j.error().message;
  EXPECT_EQ(j->FileTransfer, p->FileTransfer);
  EXPECT_EQ(j->RemoteAccess.From, p->RemoteAccess.From);
  EXPECT_EQ(j->Groups, p->Groups);
  EXPECT_EQ(j->Monitoring.Sanctioned[0].Type, "span");
  EXPECT_EQ(j->VLAN.Native, 99);
  EXPECT_EQ(j->VLAN.Untagged, p->VLAN.Untagged);
  EXPECT_EQ(j->DuplicateMAC, p->DuplicateMAC);
}

TEST(Parse, NullListItemsAreZeroValuesInBothSyntaxes) {
  // YAML spells null as ~ or null, and both spellings appear here. The list under sanctioned holds
  // records, so its null item tests a different element type from the integers and strings.
  auto y = Parse("n.yaml", "vlan:\n  dhcp: [20, ~]\norg_nets: [a, null]\nmonitoring:\n  sanctioned: [~]\n");
  auto j = Parse("n.json", R"({"vlan": {"dhcp": [20, null]}, "org_nets": ["a", null], "monitoring": {"sanctioned": [null]}})");
  ASSERT_TRUE(y.has_value()) << y.error().message;
  ASSERT_TRUE(j.has_value()) << j.error().message;
  for (const Policy* p : {&*y, &*j}) {
    // A null item keeps its place in the list: [20, ~] gives the two items 20 and 0, not a list of
    // one. A reader that skipped nulls would shift the items that follow.
    EXPECT_EQ(p->VLAN.DHCP, (std::vector<int64_t>{20, 0}));
    EXPECT_EQ(p->OrgNets, (std::vector<std::string>{"a", ""}));
    ASSERT_EQ(p->Monitoring.Sanctioned.size(), 1u);
    EXPECT_TRUE(p->Monitoring.Sanctioned[0].Src.empty());
  }
}

TEST(Parse, WronglyTypedValuesAndBadSyntaxAreErrors) {
  struct Case {
    const char* text;
    const char* fragment;  // part of the reader's message
  };
  const Case cases[] = {
      {"vlan:\n  native: ten\n", "line 2, column 11: vlan.native: expected an integer"},
      {"vlan:\n  native: \"10\"\n", "vlan.native"},
      {"vlan:\n  native: 1.5\n", "vlan.native"},
      {"vlan:\n  dhcp: 20\n", "vlan.dhcp"},
      {"vlan:\n  dhcp: [20, x]\n", "vlan.dhcp"},
      {"vlan: [1, 2]\n", "vlan"},
      {"org_nets: {a: b}\n", "org_nets"},
      {"groups: [a]\n", "groups"},
      {"just a string\n", "policy"},
      {"vlan: {native: 1\n", "yaml-cpp"},
      {"{\"vlan\": {\"native\": \"10\"}}", "vlan.native"},
      {"{\"vlan\": {\"native\": 1.5}}", "vlan.native"},
      {"{\"vlan\": {\"native\": 9223372036854775808}}", "vlan.native: number overflows int64"},
      {"vlan:\n  native: 9223372036854775808\n", "vlan.native: expected an integer"},
      {"{\"vlan\": {\"dhcp\": [\"20\"]}}", "vlan.dhcp"},
      {"{\"file_transfer\": \"ftp\"}", "file_transfer"},
      {"{\"monitoring\": {\"sanctioned\": [{\"src\": 5}]}}", "monitoring.sanctioned.src"},
      {"{\"vlan\": {\"native\": 10}", "parse error"},
      {"{\"vlan\": {}} trailing", "parse error"},
  };
  for (const auto& c : cases) {
    auto p = Parse("bad", c.text);
    ASSERT_FALSE(p.has_value()) << c.text;
    // A fragment is enough, because the rest of a syntax error's message comes from the parsing
    // library and may change with it.
    EXPECT_THAT(p.error().message, HasSubstr(c.fragment)) << c.text;
  }
}

TEST(Load, ReadsTheFileAndPassesReadErrorsOn) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("policy_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "policy.yaml").string();
  {
    // The inner block closes the stream, and so flushes it, before Load opens the same file.
    // Without it the text could still sit in the buffer and Load would see an empty policy.
    std::ofstream f(path, std::ios::binary);
    f << "vlan:\n  native: 42\n";
  }
  auto p = Load(path);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(NativeVLAN(*p), 42);
  EXPECT_EQ(p->Path, path);

  auto missing = Load((dir / "missing.yaml").string());
  ASSERT_FALSE(missing.has_value());
  // The message names the step that failed, the path and the system's error text, in that order.
  // The folder case below differs in its first word, "read", because there the open succeeds.
  EXPECT_EQ(missing.error().message, "open " + (dir / "missing.yaml").string() + ": No such file or directory");

  // A folder opens but cannot be read.
  auto folder = Load(dir.string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "read " + dir.string() + ": Is a directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick::policy
