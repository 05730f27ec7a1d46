#pragma once

// The Model Context Protocol server: JSON-RPC 2.0 over standard input and
// output, one request at a time, answers as single JSON lines.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/tarnwick_cmd.hpp"
#include "util/error.hpp"

namespace tarnwick::cli {

// tarnwick mcp
int cmdTarnwickMCP(std::span<const std::string> args, Streams& io);
// Serves requests from in until it ends; the exit code.
int serveTarnwickMCP(std::istream& in, std::ostream& out);

// The largest message body, framed or on one line.
inline constexpr size_t kMCPMaxMessage = 1 << 20;

// One message read from the input.
struct mcpRead {
  enum class Kind {
    message,   // body holds a message
    garbage,   // a line or header that is not a message: answer a parse error
    end,       // the input ended cleanly
    broken,    // the framing is broken beyond repair: the server ends
  } kind = Kind::end;
  std::string body;
  std::string why;  // for broken
};
mcpRead readMCP(std::istream& in);

// The parts of a request the server needs, with the id as the raw JSON text
// it was written in (empty when absent).
struct mcpRequest {
  std::string id;
  std::string method;
  bool hasMethod = false;
  std::string params;  // raw JSON, empty when absent
};
// The request in body; none when body is not a JSON object of the right
// shape.
std::optional<mcpRequest> decodeMCP(std::string_view body);

// The tool catalogue and calls (mcp_tools.cpp).
nlohmann::json tarnwickMCPTools();
nlohmann::json tarnwickToolsCall(std::string_view params);

// Confines a file argument to the working directory and the folders of
// TARNWICK_ALLOW_DIRS; the canonical path of an allowed regular file.
Result<std::string> allowPath(std::string_view path);
// The same for a file that may not exist yet (an index beside a capture):
// its folder must be allowed and the name, when it exists, must be a
// regular file and no link.
Result<std::string> allowNewPath(std::string_view path);

// The raw text of a top-level member of a JSON object (the last one of
// that name, as the parser keeps it); empty when absent.  s must be valid
// JSON.
std::string rawMember(std::string_view s, std::string_view name);

// Writes v compactly with the program's JSON writer (keys in the order
// nlohmann keeps them: ascending).
void writeJSON(std::string& out, const nlohmann::json& v);

}  // namespace tarnwick::cli
