/*
 * Checks both output forms of JSONBytes against model::DocumentJSON and against literal text. With
 * false it gives one indented document that must parse back to an equal one; with true it gives
 * NDJSON, a document line followed by a line per finding. threeFindings() supplies the shared
 * input and lines() splits the output for the NDJSON checks.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "model/json.hpp"
#include "report/json.hpp"

namespace tarnwick::report {
namespace {

using model::Document;
using model::Finding;

// getline drops the newline and yields no extra empty entry after a final one, so the size of the
// result is the number of NDJSON lines.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> ls;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) ls.push_back(line);
  return ls;
}

Document threeFindings() {
  Document d;
  d.Tool = std::string(model::kTool);
  d.Schema = std::string(model::kSchema);
  d.Engine = "0.3.2";
  d.Detail = std::string(model::kDetail);
  d.ModulesRun = std::vector<std::string>{"tcp", "vlan"};
  d.FindingCounts = std::map<std::string, int64_t>{{"tcp-reset", 1}, {"vlan-x", 2}};
  // Info is listed before High on purpose: the map sorts its keys, so the output has High first.
  d.SeverityCounts = std::map<std::string, int64_t>{{"Info", 2}, {"High", 1}};
  Finding a;
  a.ID = "tcp-0001";
  a.Module = "tcp";
  a.Type = "tcp-reset";
  a.Severity = "High";
  a.Confidence = "high";
  a.Verdict = "ip-1 reset <ip-2> & left";
  // Evidence is optional and has to be created before its frames are set. The second finding gets
  // none, and its JSON then has no "evidence" key.
  a.Evidence.emplace().Frames = {4, 9};
  Finding b;
  b.ID = "vlan-0001";
  b.Module = "vlan";
  b.Type = "vlan-x";
  b.Severity = "Info";
  b.Confidence = "high";
  b.Verdict = "a <b>";
  d.Findings = {a, b, b};
  // The third finding is a copy of the second under another ID, which lets the NDJSON test tell
  // the two lines apart and check their order.
  d.Findings[2].ID = "vlan-0002";
  return d;
}

TEST(JSONBytes, IndentedDocumentEndsWithOneNewline) {
  Document d = threeFindings();
  std::string out = JSONBytes(false, d);
  EXPECT_EQ(out, model::DocumentJSON(d, true) + "\n");
  ASSERT_GE(out.size(), 3u);
  EXPECT_TRUE(out.starts_with("{\n  \"tool\": \"Heronvale Tarnwick\",\n  \"schema\": \"heronvale.capture.v1\",\n"));
  EXPECT_TRUE(out.ends_with("\n}\n"));
  EXPECT_FALSE(out.ends_with("\n\n"));
  EXPECT_NE(out.find("\n      \"verdict\": \"ip-1 reset \\u003cip-2\\u003e \\u0026 left\",\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('<'), std::string::npos);
  EXPECT_EQ(out.find('&'), std::string::npos);
  // The text reads back as the same document.
  auto back = model::ParseDocument(out);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, d);
}

TEST(JSONBytes, NDJSONIsTheDocumentLineThenOneLinePerFinding) {
  Document d = threeFindings();
  std::string out = JSONBytes(true, d);
  ASSERT_TRUE(out.ends_with("\n"));
  auto ls = lines(out);
  ASSERT_EQ(ls.size(), 4u) << out;

  // The document line: compact, all keys but "findings".
  EXPECT_EQ(ls[0], model::DocumentJSON(d, false, false));
  EXPECT_EQ(ls[0].find("\"findings\""), std::string::npos);
  EXPECT_NE(ls[0].find(R"("health":{"score":0},"modules_run":["tcp","vlan"],"truncated":false,)"), std::string::npos)
      << ls[0];
  EXPECT_NE(ls[0].find(R"("finding_counts":{"tcp-reset":1,"vlan-x":2},"severity_counts":{"High":1,"Info":2}})"),
            std::string::npos)
      << ls[0];

  // Every finding line repeats schema and tool, so it can be understood without the document line.
  EXPECT_EQ(ls[1],
            R"({"finding":{"id":"tcp-0001","module":"tcp","type":"tcp-reset","severity":"High","confidence":"high",)"
            R"("subject":{},"verdict":"ip-1 reset \u003cip-2\u003e \u0026 left","evidence":{"frames":[4,9]}},)"
            R"("schema":"heronvale.capture.v1","tool":"Heronvale Tarnwick"})");
  EXPECT_TRUE(ls[2].starts_with(R"({"finding":{"id":"vlan-0001",)")) << ls[2];
  EXPECT_TRUE(ls[3].starts_with(R"({"finding":{"id":"vlan-0002",)")) << ls[3];
  EXPECT_TRUE(ls[3].ends_with(R"("verdict":"a \u003cb\u003e"},"schema":"heronvale.capture.v1","tool":"Heronvale Tarnwick"})"))
      << ls[3];
}

// The values differ from the model's constants, which shows that they are taken from the document,
// and they are escaped like other text.
TEST(JSONBytes, NDJSONCarriesTheDocumentsOwnSchemaAndTool) {
  Document d;
  d.Tool = "T<1>";
  d.Schema = "s&1";
  d.Findings.resize(1);
  auto ls = lines(JSONBytes(true, d));
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_TRUE(ls[1].ends_with(R"(},"schema":"s\u00261","tool":"T\u003c1\u003e"})")) << ls[1];
}

TEST(JSONBytes, NDJSONWithoutFindingsIsOneLine) {
  Document d = threeFindings();
  d.Findings.clear();
  EXPECT_EQ(JSONBytes(true, d), model::DocumentJSON(d, false) + "\n");
  // Even a default document gives one line: the first newline found is also the last byte.
  EXPECT_EQ(JSONBytes(true, Document{}).find('\n'), JSONBytes(true, Document{}).size() - 1);
}

}  // namespace
}  // namespace tarnwick::report
