#include "analyze/modules/cleartext/plain.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace tarnwick::analyze::cleartext {

namespace {

constexpr uint8_t kIAC = 0xFF, kSE = 0xF0, kSB = 0xFA, kWILL = 0xFB, kDONT = 0xFE;

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// s begins with the lower-case pattern, in any case.
bool startsFold(std::string_view s, std::string_view pat) {
  if (s.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); i++)
    if (fold(s[i]) != pat[i]) return false;
  return true;
}
bool equalsFold(std::string_view s, std::string_view pat) { return s.size() == pat.size() && startsFold(s, pat); }
// s is the start of the pattern (or all of it), in any case.
bool prefixOfFold(std::string_view s, std::string_view pat) {
  if (s.size() > pat.size()) return false;
  for (size_t i = 0; i < s.size(); i++)
    if (fold(s[i]) != pat[i]) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  size_t i = 0, j = s.size();
  while (i < j && space(s[i])) i++;
  while (j > i && space(s[j - 1])) j--;
  return s.substr(i, j - i);
}

std::string_view skipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && blank(s[i])) i++;
  return s.substr(i);
}

// The first word of s (up to a blank) and what follows the one blank after
// it.  Words are looked for only in the first max + 1 bytes: a longer word is
// returned cut to that length, with nothing after it, so that a line of
// binary data costs no more than a short one.
constexpr size_t kWordMax = 64;
std::string_view firstWord(std::string_view s, std::string_view* rest = nullptr, size_t max = kWordMax) {
  size_t limit = std::min(s.size(), max + 1), cut = 0;
  while (cut < limit && !blank(s[cut])) cut++;
  if (rest) *rest = cut < limit ? s.substr(cut + 1) : std::string_view{};
  return s.substr(0, cut);
}

bool hasArgument(std::string_view s) { return !trim(s).empty(); }

// An IMAP command tag: what a client puts before the command.  Untagged
// server lines ("*", "+") are none, and neither is SMTP's and POP3's AUTH,
// whose "AUTH LOGIN" names a SASL mechanism.
constexpr size_t kTagMax = kWordMax;
bool imapTag(std::string_view w) {
  if (w.empty() || w.size() > kTagMax || w == "*" || w == "+" || equalsFold(w, "auth")) return false;
  for (char c : w)
    if (uint8_t(c) <= 0x20 || uint8_t(c) >= 0x7F) return false;
  return true;
}

// A server's numbered reply, as FTP and SMTP send them: three digits, then
// a blank or a hyphen.  vsftpd answers a login with "230 Login
// successful." and "530 Login incorrect.", which read like a tagged LOGIN
// command sent on its own.
bool replyCode(std::string_view line) {
  return line.size() >= 4 && std::isdigit(uint8_t(line[0])) && std::isdigit(uint8_t(line[1])) &&
         std::isdigit(uint8_t(line[2])) && (line[3] == ' ' || line[3] == '-');
}

// "Authorization:" or "Proxy-Authorization:", blanks allowed around the
// colon, then "Basic" and at least one blank; after is what follows "Basic".
bool basicHeader(std::string_view line, std::string_view& after) {
  std::string_view s = line;
  if (startsFold(s, "proxy-")) s.remove_prefix(6);
  if (!startsFold(s, "authorization")) return false;
  s = skipBlanks(s.substr(13));
  if (s.empty() || s[0] != ':') return false;
  s = skipBlanks(s.substr(1));
  if (!startsFold(s, "basic") || s.size() < 6 || !blank(s[5])) return false;
  after = s.substr(5);
  return true;
}

// Whether a line that has begun with s can still become one of the lines
// readLine recognises.
bool basicCouldFollow(std::string_view s) {
  if (startsFold(s, "proxy-"))
    s.remove_prefix(6);
  else if (prefixOfFold(s, "proxy-"))
    return true;
  if (prefixOfFold(s, "authorization")) return true;
  if (!startsFold(s, "authorization")) return false;
  s = skipBlanks(s.substr(13));
  if (s.empty()) return true;
  if (s[0] != ':') return false;
  s = skipBlanks(s.substr(1));
  return prefixOfFold(s, "basic");
}

bool couldBecomeCommand(std::string_view s) {
  for (std::string_view word : {"user ", "pass "}) {
    if (prefixOfFold(s, word)) return true;
    if (startsFold(s, word) && !hasArgument(s.substr(5))) return true;
  }
  if (prefixOfFold(s, "stls") || prefixOfFold(s, "starttls")) return true;
  if (basicCouldFollow(s)) return true;
  std::string_view rest;
  std::string_view tag = firstWord(s, &rest);
  if (tag.size() == s.size()) return imapTag(tag);  // only a tag so far
  if (!imapTag(tag)) return false;
  if (prefixOfFold(rest, "login ") || prefixOfFold(rest, "starttls")) return true;
  return startsFold(rest, "login ") && !hasArgument(rest.substr(6));
}

bool printable(std::string_view s) {
  for (char c : s)
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) return false;
  return true;
}

// Calls fn(line, ended) for every line of head + payload, the line without
// its line feed, ended when a line feed closed it.  The first line is joined
// with head in a buffer of its own; a first line too long for it is read
// without head, which can then no longer matter for the commands.  Returns
// the place of the payload's last line feed, npos when it has none.
constexpr size_t kJoinedMax = kHeadMax + 256;
template <typename F>
size_t eachLine(std::string_view head, util::Bytes payload, F&& fn) {
  std::string_view text = util::asText(payload);
  size_t at = 0, last = std::string_view::npos;
  if (!head.empty()) {
    // An empty payload has no bytes to search, and maybe no address.
    const void* nl = text.empty() ? nullptr : std::memchr(text.data(), '\n', text.size());
    size_t firstLen = nl ? size_t(static_cast<const char*>(nl) - text.data()) : text.size();
    if (head.size() + firstLen <= kJoinedMax) {
      char joined[kJoinedMax];
      std::memcpy(joined, head.data(), head.size());
      if (firstLen > 0) std::memcpy(joined + head.size(), text.data(), firstLen);
      fn(std::string_view(joined, head.size() + firstLen), nl != nullptr);
      if (!nl) return last;
      last = firstLen;
      at = firstLen + 1;
    }
  }
  while (at <= text.size()) {
    const void* nl = at < text.size() ? std::memchr(text.data() + at, '\n', text.size() - at) : nullptr;
    size_t end = nl ? size_t(static_cast<const char*>(nl) - text.data()) : text.size();
    if (end > at || nl) fn(text.substr(at, end - at), nl != nullptr);
    if (!nl) break;
    last = end;
    at = end + 1;
  }
  return last;
}

bool containsLoginWord(std::string_view s) {
  for (size_t i = s.find(' '); i != std::string_view::npos; i = s.find(' ', i + 1))
    if (startsFold(s.substr(i), " login ")) return true;
  return false;
}

}  // namespace

plainCopy plainCopyFor(plainProto p) {
  static constexpr std::string_view kCredentialLimit =
      "One capture point. The credential bytes are not copied into this report.";
  switch (p) {
    case plainProto::telnet:
      return {
          "Telnet in use (cleartext). Option negotiation (IAC) was seen, and no login or password was in the "
          "packet.",
          "Telnet option negotiation (IAC) was in the clear. No login or password was in this packet.",
          "Telnet sends the session in the clear. Prefer SSH. This finding is not a captured password.",
          "One capture point. No login or password was in this packet."};
    case plainProto::ftp:
      return {"FTP USER or PASS is in cleartext. The command text is not shown.",
              "FTP USER or PASS was readable. The command text is not copied into this report.",
              "Stop using FTP for logins. Use SFTP or FTPS, and rotate the password if this capture left the "
              "machine.",
              kCredentialLimit};
    case plainProto::httpBasic:
      return {"HTTP Basic authentication is in cleartext. The credential is not shown.",
              "An HTTP Basic authorization header was readable. The credential is not copied into this report.",
              "Use HTTPS for this request, and rotate the password if this capture left the machine.",
              kCredentialLimit};
    case plainProto::imap:
      return {"IMAP LOGIN is in cleartext and STARTTLS was not seen first. The credential is not shown.",
              "IMAP LOGIN was readable and STARTTLS was not seen first. The credential is not copied into this "
              "report.",
              "Use IMAPS, or STARTTLS before LOGIN, and rotate the password if this capture left the machine.",
              kCredentialLimit};
    case plainProto::pop3:
      return {"POP3 USER is in cleartext and STARTTLS was not seen first. The credential is not shown.",
              "POP3 USER was readable and STARTTLS was not seen first. The credential is not copied into this "
              "report.",
              "Use POP3S, or STARTTLS before USER, and rotate the password if this capture left the machine.",
              kCredentialLimit};
  }
  return {};
}

namespace {

struct protoNames {
  plainProto proto;
  std::string_view value, filter;
};
constexpr protoNames kNames[] = {
    {plainProto::telnet, "telnet", "telnet"},
    {plainProto::ftp, "ftp", "ftp.request.command == \"USER\""},
    {plainProto::httpBasic, "http-basic", "http.authbasic"},
    {plainProto::imap, "imap", "imap"},
    {plainProto::pop3, "pop3", "pop"},
};

const protoNames* namesOf(std::string_view headline) {
  for (const auto& n : kNames)
    if (plainCopyFor(n.proto).headline == headline) return &n;
  return nullptr;
}

}  // namespace

std::string_view protoOf(std::string_view headline) {
  const protoNames* n = namesOf(headline);
  return n ? n->value : std::string_view{};
}

std::string_view filterOf(std::string_view headline) {
  const protoNames* n = namesOf(headline);
  return n ? n->filter : std::string_view{};
}

bool serverPort(plainProto p, uint16_t port) {
  switch (p) {
    case plainProto::telnet:
      return port == 23;
    case plainProto::ftp:
      return port == 21 || port == 20;
    case plainProto::httpBasic:
      return port == 80;
    case plainProto::imap:
      return port == 143;
    case plainProto::pop3:
      return port == 110;
  }
  return false;
}

bool telnetLead(util::Bytes p) {
  size_t i = 0, commands = 0, negotiations = 0;
  while (i < p.size() && p[i] == kIAC && i + 1 < p.size()) {
    uint8_t c = p[i + 1];
    if (c >= kWILL && c <= kDONT) {
      if (p.size() - i < 3) break;
      i += 3;
      negotiations++;
    } else if (c == kSB) {
      // Subnegotiation up to IAC SE; one cut by the segment's end runs to it.
      size_t j = i + 2;
      while (j + 1 < p.size() && !(p[j] == kIAC && p[j + 1] == kSE)) j++;
      i = j + 1 < p.size() ? j + 2 : p.size();
    } else if (c >= kSE && c < kSB) {
      i += 2;
    } else {
      break;
    }
    commands++;
  }
  return negotiations > 0 && (i == p.size() || commands >= 2);
}

bool telnetPair(util::Bytes p) {
  for (size_t i = 0; i + 1 < p.size();) {
    const void* at = std::memchr(p.data() + i, kIAC, p.size() - 1 - i);
    if (!at) return false;
    i = size_t(static_cast<const uint8_t*>(at) - p.data());
    if (p[i + 1] >= kWILL && p[i + 1] <= kDONT) return true;
    i++;
  }
  return false;
}

namespace {

// The first bytes of the lines readLine can recognise without a tag.
constexpr std::array<bool, 256> kCommandStart = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("uUpPaAsS")) t[uint8_t(c)] = true;
  return t;
}();

// Adds the facts of one line to f, where a fact once found stays; tagged
// commands only with tagged.  The facts are set in place rather than
// returned: a small record of flags handed back by value is put together in
// memory and read back whole, which stalls on every call.
void readCommandLine(std::string_view line, bool tagged, lineFacts& f) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  std::string_view after;
  switch (fold(line[0])) {
    case 'u':
      if (startsFold(line, "user ") && hasArgument(line.substr(5))) f.user = true;
      break;
    case 'p':
      if (startsFold(line, "pass ") && hasArgument(line.substr(5))) f.pass = true;
      if (basicHeader(line, after)) f.basic = true;
      break;
    case 'a':
      if (basicHeader(line, after)) f.basic = true;
      break;
    case 's': {
      std::string_view t = trim(line);
      if (equalsFold(t, "stls")) f.stls = true;
      if (equalsFold(firstWord(t), "starttls")) f.starttls = true;
      break;
    }
  }
  // An IMAP command: a tag, one blank, the command.  Most lines are none, so
  // the blank is looked for in the first bytes only and the tag is judged
  // only before a command of interest.
  if (!tagged) return;
  const void* blankAt = std::memchr(line.data(), ' ', std::min(line.size(), kTagMax + 1));
  if (!blankAt) return;
  size_t at = size_t(static_cast<const char*>(blankAt) - line.data());
  std::string_view rest = line.substr(at + 1);
  char c = rest.empty() ? 0 : fold(rest[0]);
  if ((c == 'l' || c == 's') && imapTag(line.substr(0, at))) {
    if (equalsFold(firstWord(rest), "starttls")) f.starttls = true;
    if (startsFold(rest, "login ") && hasArgument(rest.substr(6))) f.login = true;
  }
}

}  // namespace

lineFacts readLine(std::string_view line) {
  lineFacts f;
  readCommandLine(line, true, f);
  return f;
}

lineFacts readLines(std::string_view head, util::Bytes payload, bool taggedEverywhere) {
  lineFacts f;
  size_t lastBreak = 0;
  readLines(head, payload, taggedEverywhere, f, lastBreak);
  return f;
}

void readLines(std::string_view head, util::Bytes payload, bool taggedEverywhere, lineFacts& all, size_t& lastBreak) {
  all = lineFacts{};
  size_t lines = 0;
  bool firstEnded = false, firstLogin = false;
  lastBreak = eachLine(head, payload, [&](std::string_view line, bool ended) {
    bool first = lines++ == 0;
    if (first) firstEnded = ended;
    bool tagged = first || taggedEverywhere;
    // Most lines of a payload begin with no command: one table lookup.
    if (!tagged && (line.empty() || !kCommandStart[uint8_t(line[0])])) return;
    readCommandLine(line, tagged, all);
    if (first) firstLogin = all.login && !replyCode(line);
  });
  all.loneLogin = firstLogin && lines == 1 && firstEnded;
}

lineHead nextHead(std::string_view head, util::Bytes payload) {
  return nextHead(head, payload, util::asText(payload).rfind('\n'));
}

lineHead nextHead(std::string_view head, util::Bytes payload, size_t lastBreak) {
  lineHead out;
  std::string_view text = util::asText(payload);
  // Only a short last line is kept: one that starts near the end.
  size_t from = text.size() > kHeadMax + 1 ? text.size() - kHeadMax - 1 : 0;
  size_t nl = lastBreak != std::string_view::npos && lastBreak >= from ? lastBreak : std::string_view::npos;
  if (nl == std::string_view::npos && from > 0) return out;
  std::string_view tail = nl == std::string_view::npos ? text : text.substr(nl + 1);
  bool joined = nl == std::string_view::npos && !head.empty();
  size_t size = tail.size() + (joined ? head.size() : 0);
  if (size == 0 || size > kHeadMax || !printable(tail)) return out;
  if (joined) std::memcpy(out.bytes.data(), head.data(), head.size());
  if (!tail.empty()) std::memcpy(out.bytes.data() + (joined ? head.size() : 0), tail.data(), tail.size());
  out.size = uint8_t(size);
  if (!couldBecomeCommand(out.text())) out.size = 0;
  return out;
}

void noteLineSecret(redact::Book& book, std::string_view head, util::Bytes payload) {
  eachLine(head, payload, [&](std::string_view line, bool) {
    std::string_view t = trim(line);
    if (startsFold(t, "user ") || startsFold(t, "pass ") || containsLoginWord(t)) book.NoteSecret(t);
    if (readLine(line).login) {
      // The password is the last argument of LOGIN, an atom or a quoted
      // string.
      std::string_view password;
      size_t open = t.size() >= 2 && t.back() == '"' ? t.rfind('"', t.size() - 2) : std::string_view::npos;
      if (open != std::string_view::npos)
        password = t.substr(open + 1, t.size() - open - 2);
      else
        password = t.substr(t.find_last_of(" \t") + 1);
      book.NoteSecret(password);
    }
  });
}

void noteBasic(redact::Book& book, std::string_view head, util::Bytes payload) {
  bool done = false;
  eachLine(head, payload, [&](std::string_view line, bool ended) {
    std::string_view after;
    if (done || !basicHeader(line, after)) return;
    done = true;
    after = skipBlanks(after);
    size_t cut = 0;
    while (cut < after.size() && !space(after[cut])) cut++;
    // A credential cut by the segment's end may be incomplete.
    bool terminated = cut < after.size() || ended;
    if (cut > 0 && terminated) book.NoteSecret(after.substr(0, cut));
  });
}

}  // namespace tarnwick::analyze::cleartext
