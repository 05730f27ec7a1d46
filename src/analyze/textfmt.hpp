#pragma once

// The text report: one Document as plain text sized for the terminal it is
// printed on.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/term.hpp"
#include "analyze/textwrap.hpp"
#include "model/document.hpp"

namespace tarnwick::analyze {

// The report text for the handle the caller will print it to.  htmlPath is
// the path of the HTML report written beside it, or empty.
std::string FormatForTerminal(bool verbose, std::string_view htmlPath, std::ostream& out, const model::Document& doc);
std::string FormatForTerminal(bool verbose, std::string_view htmlPath, const Writer& w, const model::Document& doc);

struct termLayout {
  int width = 80;
  bool colour = false;
  bool utf8 = false;
};

// Width below 1 becomes 80; colour only on a console that understands escape
// sequences and without NO_COLOR.
termLayout layoutFromFacts(const termFacts& f);

std::string renderText(bool verbose, std::string_view htmlPath, int width, bool colour, bool utf8,
                       const model::Document& doc);

// One row of an aligned table; sev names the colour of the label, or is empty.
struct textRow {
  std::string label;
  std::string value;
  std::string sev;
};

// Repeated findings shown as one issue line.
struct findingGroup {
  std::string sev;
  std::string typ;
  std::string message;
  std::string how;
  std::string what;
  std::string label;
  int count = 0;
  std::vector<std::string> hosts;
  int rank = -1;  // SeverityLevel of sev
};

// The fixed headline of a cleartext-credential finding, or "".
std::string plaintextHeadline(const model::Finding& f);

std::vector<textRow> captureRows(const model::Summary& s);
std::vector<textRow> severityRows(const std::map<std::string, int64_t>& counts);
// "1h 2m 3s", "2m 5s", "7s"; none when a timestamp is missing or unreadable.
std::optional<std::string> captureDuration(const model::Summary& s);
void writeAligned(std::string& buf, std::string_view title, const std::vector<textRow>& rows, bool colour, int width);

std::vector<findingGroup> groupFindings(const std::vector<model::Finding>& findings);
std::string findingMessage(const model::Finding& f);
std::string stripSubject(std::string_view verdict, const model::Subject& s);
std::string formatHosts(const std::vector<std::string>& hosts, size_t limit);
// Subject address, else host name, else MAC address.
std::string hostText(const model::Subject& s);
void writeGroups(std::string& buf, const std::vector<model::Finding>& findings, int width, bool colour, bool utf8);
void writeFindings(std::string& buf, const std::vector<model::Finding>& findings, int width, bool colour);

// The weak-crypto block (weak_crypto_text.cpp): one line per client with
// weak TLS, SSH or QUIC findings, at the end of the report body.
void writeWeakCrypto(std::string& buf, const std::vector<model::Finding>& findings, bool verbose, int width,
                     bool utf8);

}  // namespace tarnwick::analyze
