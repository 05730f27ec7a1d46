#include "cli/mcp.hpp"

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"
#include "util/strings.hpp"
#include "util/version.hpp"

namespace tarnwick::cli {

namespace {

// Deeper JSON than any client sends is refused before it is parsed, so a
// crafted message cannot exhaust the stack of the parser.
constexpr int kMaxDepth = 64;
// A header line longer than this is no MCP header.
constexpr size_t kMaxHeaderLine = 8192;

using Buf = std::streambuf;
constexpr int kEOF = std::char_traits<char>::eof();

void dropBOM(Buf& b) {
  if (b.sgetc() != 0xEF) return;
  // Three bytes must be looked at; a streambuf can put back only one, so
  // only a whole mark is taken.
  b.sbumpc();
  if (b.sgetc() == 0xBB) {
    b.sbumpc();
    if (b.sgetc() == 0xBF) b.sbumpc();
  }
}

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads up to and including the next line feed, keeping at most limit
// bytes; over reports that the line was longer.  eof is set when the input
// ended before a line feed.
void readLine(Buf& b, size_t limit, std::string& line, bool& over, bool& eof) {
  line.clear();
  over = false;
  eof = false;
  while (true) {
    int c = b.sbumpc();
    if (c == kEOF) {
      eof = true;
      return;
    }
    if (c == '\n') return;
    if (line.size() < limit) line.push_back(char(c));
    else over = true;
  }
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A decimal length of 1 to kMCPMaxMessage; 0 for anything else, an
// overflowing number included.
size_t contentLength(std::string_view text) {
  text = util::TrimSpace(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 9) return 0;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + size_t(c - '0');
  }
  return n;
}

// Skips one JSON value starting at s[i] (the text is known to be valid
// JSON); i ends just after it.
void skipValue(std::string_view s, size_t& i) {
  auto ws = [&] {
    while (i < s.size() && isBlank(static_cast<unsigned char>(s[i]))) i++;
  };
  ws();
  if (i >= s.size()) return;
  char c = s[i];
  if (c == '"') {
    i++;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    i++;
  } else if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        skipValue(s, i);
        continue;
      }
      if (d == '{' || d == '[') depth++;
      if (d == '}' || d == ']') {
        if (--depth == 0) {
          i++;
          return;
        }
      }
      i++;
    }
  } else {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isBlank(static_cast<unsigned char>(s[i])))
      i++;
  }
}

}  // namespace

std::string rawMember(std::string_view s, std::string_view name) {
  std::string found;
  size_t i = s.find('{');
  if (i == std::string_view::npos) return found;
  i++;
  while (i < s.size()) {
    while (i < s.size() && (isBlank(static_cast<unsigned char>(s[i])) || s[i] == ',')) i++;
    if (i >= s.size() || s[i] != '"') break;
    size_t keyStart = i;
    skipValue(s, i);
    std::string key;
    try {
      key = nlohmann::json::parse(s.substr(keyStart, i - keyStart)).get<std::string>();
    } catch (const nlohmann::json::exception&) {
      break;
    }
    while (i < s.size() && (isBlank(static_cast<unsigned char>(s[i])) || s[i] == ':')) i++;
    size_t valStart = i;
    skipValue(s, i);
    if (key == name) found = std::string(s.substr(valStart, i - valStart));
  }
  return found;
}

namespace {

// A copy of a JSON text that the parser accepts whenever the text is valid
// JSON: numbers beyond a double's range (1e400) become the largest finite
// ones of their sign, and strings with bytes that are no UTF-8 or with lone
// surrogate escapes get U+FFFD in their place.  Requests that carry such
// values are still answered; the tools then see the stand-ins.
std::string lenientCopy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hexAt = [&](size_t i) -> int {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; k++) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      out += '"';
      i++;
      while (i < s.size() && s[i] != '"') {
        unsigned char d = static_cast<unsigned char>(s[i]);
        if (d == '\\') {
          int u = hexAt(i);
          if (u >= 0xD800 && u <= 0xDBFF) {
            int low = hexAt(i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              out.append(s.substr(i, 12));
              i += 12;
            } else {
              out += "\\ufffd";
              i += 6;
            }
            continue;
          }
          if (u >= 0xDC00 && u <= 0xDFFF) {
            out += "\\ufffd";
            i += 6;
            continue;
          }
          out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
          i += 2;
          continue;
        }
        size_t n = d < 0x80 ? 1 : (d >> 5) == 6 ? 2 : (d >> 4) == 14 ? 3 : (d >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; k++) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
          // Overlong forms and code points past U+10FFFF or in the
          // surrogate range are no UTF-8 either.
          uint32_t cp = n == 2 ? d & 0x1F : n == 3 ? d & 0x0F : d & 0x07;
          for (size_t k = 1; k < n; k++) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
          ok = !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
               !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
          out += "\\ufffd";
          i++;
          continue;
        }
        out.append(s.substr(i, n));
        i += n;
      }
      if (i < s.size()) {
        out += '"';
        i++;
      }
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == '+' ||
                              s[j] == '.' || s[j] == 'e' || s[j] == 'E'))
        j++;
      std::string number(s.substr(i, j - i));
      double v = std::strtod(number.c_str(), nullptr);
      if (std::isinf(v)) out += v < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      else out += number;
      i = j;
      continue;
    }
    out += char(c);
    i++;
  }
  return out;
}

bool tooDeep(std::string_view s) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return true;
    } else if (c == '}' || c == ']') {
      depth--;
    }
  }
  return false;
}

bool writeLine(std::ostream& out, const std::string& line) {
  out << line << '\n';
  out.flush();
  return bool(out);
}

std::string answer(const std::string& rawID, const nlohmann::json* result, int code, std::string_view message) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += rawID.empty() ? "null" : rawID;
  if (result) {
    line += ",\"result\":";
    writeJSON(line, *result);
  } else {
    line += ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
    util::AppendJSONString(line, message);
    line += "}";
  }
  line += "}";
  return line;
}

}  // namespace

mcpRead readMCP(std::istream& in) {
  mcpRead r;
  Buf* b = in.rdbuf();
  if (!b) return r;
  dropBOM(*b);
  while (isBlank(b->sgetc())) b->sbumpc();
  dropBOM(*b);
  int first = b->sgetc();
  if (first == kEOF) return r;

  std::string line;
  bool over = false, eof = false;
  if (first == '{') {
    readLine(*b, kMCPMaxMessage, line, over, eof);
    if (over) {
      r.kind = mcpRead::Kind::garbage;
      return r;
    }
    r.body = std::string(util::TrimSpace(line));
    r.kind = r.body.empty() ? mcpRead::Kind::end : mcpRead::Kind::message;
    return r;
  }

  readLine(*b, kMaxHeaderLine, line, over, eof);
  std::string_view head = util::TrimSpace(line);
  if (over || !(startsWithFold(head, "content-length:") || startsWithFold(head, "content-type:"))) {
    // Not a header a client writes: one bad line, not the end of framing.
    r.kind = eof && head.empty() ? mcpRead::Kind::end : mcpRead::Kind::garbage;
    return r;
  }
  size_t length = 0;
  while (true) {
    if (startsWithFold(head, "content-length:")) length = contentLength(head.substr(head.find(':') + 1));
    if (eof) return r;  // input ended inside the header block
    readLine(*b, kMaxHeaderLine, line, over, eof);
    if (over) {
      r.kind = mcpRead::Kind::broken;
      r.why = "header line too long";
      return r;
    }
    head = util::TrimSpace(line);
    if (head.empty()) {
      if (eof) return r;
      break;
    }
  }
  if (length < 1 || length > kMCPMaxMessage) {
    r.kind = mcpRead::Kind::broken;
    r.why = "bad content length";
    return r;
  }
  if (b->sgetc() == kEOF) return r;  // nothing of the body arrived
  r.body.resize(length);
  std::streamsize got = b->sgetn(r.body.data(), std::streamsize(length));
  if (got != std::streamsize(length)) {
    r.kind = mcpRead::Kind::broken;
    r.why = "input ended inside a message";
    r.body.clear();
    return r;
  }
  r.kind = mcpRead::Kind::message;
  return r;
}

std::optional<mcpRequest> decodeMCP(std::string_view raw) {
  if (tooDeep(raw)) return std::nullopt;
  const std::string body = lenientCopy(raw);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  mcpRequest req;
  if (auto it = j.find("jsonrpc"); it != j.end() && !it->is_null() && !it->is_string()) return std::nullopt;
  if (auto it = j.find("method"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    req.method = it->get<std::string>();
    // An empty method is none: the message is a response.
    req.hasMethod = !req.method.empty();
  }
  // The id is answered exactly as the client wrote it.
  if (j.contains("id")) req.id = rawMember(raw, "id");
  if (j.contains("params")) req.params = rawMember(body, "params");
  return req;
}

void writeJSON(std::string& out, const nlohmann::json& v) {
  util::JSONWriter w(false);
  auto walk = [&](auto&& self, const nlohmann::json& x) -> void {
    switch (x.type()) {
      case nlohmann::json::value_t::object:
        w.BeginObject();
        for (const auto& [k, val] : x.items()) {
          w.Key(k);
          self(self, val);
        }
        w.EndObject();
        break;
      case nlohmann::json::value_t::array:
        w.BeginArray();
        for (const auto& val : x) self(self, val);
        w.EndArray();
        break;
      case nlohmann::json::value_t::string:
        w.String(x.get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::boolean:
        w.Bool(x.get<bool>());
        break;
      case nlohmann::json::value_t::number_integer:
        w.Int(x.get<int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        w.Uint(x.get<uint64_t>());
        break;
      case nlohmann::json::value_t::number_float:
        w.Float(x.get<double>());
        break;
      default:
        w.Null();
        break;
    }
  };
  walk(walk, v);
  out += w.str();
}

int serveTarnwickMCP(std::istream& in, std::ostream& out) {
  while (true) {
    mcpRead m = readMCP(in);
    if (m.kind == mcpRead::Kind::end) return 0;
    if (m.kind == mcpRead::Kind::broken) return 1;
    std::optional<mcpRequest> req;
    if (m.kind == mcpRead::Kind::message) req = decodeMCP(m.body);
    if (!req) {
      // JSON-RPC 2.0 answers a request it could not read with a null id.
      if (!writeLine(out, answer("", nullptr, -32700, "parse error"))) return 1;
      continue;
    }
    // Without an id (or with a null one) it is a notification; with an id
    // but no method it is a response to a request of ours, and we send none.
    if (req->id.empty() || req->id == "null" || !req->hasMethod) continue;
    std::string line;
    if (req->method == "ping") {
      nlohmann::json empty = nlohmann::json::object();
      line = answer(req->id, &empty, 0, "");
    } else if (req->method == "initialize") {
      nlohmann::json r = {{"protocolVersion", "2024-11-05"},
                          {"capabilities", {{"tools", nlohmann::json::object()}}},
                          {"serverInfo", {{"name", "tarnwick"}, {"version", util::Version()}}}};
      line = answer(req->id, &r, 0, "");
    } else if (req->method == "tools/list") {
      nlohmann::json r = {{"tools", tarnwickMCPTools()}};
      line = answer(req->id, &r, 0, "");
    } else if (req->method == "tools/call") {
      nlohmann::json r = tarnwickToolsCall(req->params);
      line = answer(req->id, &r, 0, "");
    } else {
      line = answer(req->id, nullptr, -32601, "method not found");
    }
    if (!writeLine(out, line)) return 1;
  }
}

int cmdTarnwickMCP(std::span<const std::string> args, Streams& io) {
  if (!args.empty()) {
    io.err << "usage: tarnwick mcp\n";
    return 2;
  }
  // A client that goes away closes the pipe: that is a failed write and
  // exit code 1, not death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  return serveTarnwickMCP(io.in, io.out);
}

}  // namespace tarnwick::cli
