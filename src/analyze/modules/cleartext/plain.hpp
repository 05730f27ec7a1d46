#pragma once

// Readers for the cleartext services that give logins away: Telnet option
// negotiation, FTP and POP3 USER/PASS, HTTP Basic authorization, IMAP LOGIN
// and the STARTTLS/STLS upgrades that make the mail logins safe.  They read
// bytes and say what is there; which of it becomes a finding is the hook's
// business.

#include <array>
#include <cstdint>
#include <string_view>

#include "redact/book.hpp"
#include "util/bytes.hpp"

namespace tarnwick::analyze::cleartext {

enum class plainProto : uint8_t { telnet, ftp, httpBasic, imap, pop3 };

// The texts of a finding about one protocol.
struct plainCopy {
  std::string_view headline, howSpotted, whatToDo, limit;
};
plainCopy plainCopyFor(plainProto p);
// The "protocol" value ("telnet", "ftp", "http-basic", "imap", "pop3") and
// the display filter of the protocol whose headline this is; "" for any
// other text.
std::string_view protoOf(std::string_view headline);
std::string_view filterOf(std::string_view headline);
// Whether port is one the protocol's servers listen on.
bool serverPort(plainProto p, uint16_t port);

// The payload begins with Telnet commands (RFC 854) that include option
// negotiation (IAC WILL, WONT, DO or DONT with its option byte), and they
// are either all the payload holds or at least two commands: a lone IAC DO
// at the start of a binary segment is chance, a run of them is not.
bool telnetLead(util::Bytes payload);
// An IAC WILL, WONT, DO or DONT pair anywhere in the payload.
bool telnetPair(util::Bytes payload);

// What the lines of a payload hold.  A line starts at the payload's start or
// after a line feed; commands and header names match in any case.
struct lineFacts {
  bool user = false;      // "USER " + argument
  bool pass = false;      // "PASS " + argument
  bool basic = false;     // "Authorization:" (or "Proxy-Authorization:") "Basic" + blank
  bool login = false;     // an IMAP command: tag, "LOGIN", an argument
  bool starttls = false;  // "STARTTLS", alone or after a tag
  bool stls = false;      // "STLS" alone (POP3, RFC 2595)
  // The payload is one LOGIN command and its line end, as a client sends
  // it; text that merely reads "<word> login <more>" seldom is, and a
  // numbered server reply ("230 Login successful.") never.
  bool loneLogin = false;
};
lineFacts readLine(std::string_view line);

// The lines of a payload, where head holds the start of its first line that
// came in the direction's previous segment (empty when none).  The first
// line is read with head in front of it.  Tagged (IMAP) commands are looked
// for in every line with taggedEverywhere (towards an IMAP server), else in
// the first line only: elsewhere only a command sent on its own counts.
lineFacts readLines(std::string_view head, util::Bytes payload, bool taggedEverywhere = true);
// The same into facts, also giving the place of the payload's last line
// feed (npos when it has none) for nextHead, which then need not look for it
// again.
void readLines(std::string_view head, util::Bytes payload, bool taggedEverywhere, lineFacts& facts,
               size_t& lastBreak);

// Segments split lines.  When a segment ends inside a line that could still
// become one of the commands above, its bytes are kept and put in front of
// the next segment's first line.
inline constexpr size_t kHeadMax = 48;
struct lineHead {
  std::array<char, kHeadMax> bytes{};
  uint8_t size = 0;
  std::string_view text() const { return {bytes.data(), size}; }
};
// The head to keep after this segment: the unfinished last line (with head
// in front when the segment holds no line feed) when it is short, printable
// and still a possible start of a command; empty otherwise.
lineHead nextHead(std::string_view head, util::Bytes payload);
// The same with the place of the payload's last line feed as readLines gave
// it.
lineHead nextHead(std::string_view head, util::Bytes payload, size_t lastBreak);

// Hands the credential text of a payload to the book: every trimmed line
// that is a USER or PASS command or holds " login " (and the password of an
// IMAP LOGIN), with head in front of the first line.
void noteLineSecret(redact::Book& book, std::string_view head, util::Bytes payload);
// Hands the credential of the first Basic authorization header to the book
// when a blank, carriage return or line feed ends it.
void noteBasic(redact::Book& book, std::string_view head, util::Bytes payload);

}  // namespace tarnwick::analyze::cleartext
