#include "support/csv_reference.hpp"

namespace tarnwick::testing {

// Line by line, each field copied: slow, and plain enough to check the
// product's reader of views against.
std::vector<std::vector<std::string>> ReferenceCSVRows(std::string_view body) {
  std::vector<std::vector<std::string>> rows;
  size_t pos = 0;
  // One line including its "\n" ("\r\n" becomes "\n"; a "\r" before the end
  // of the input is dropped).  False at the end of the input.
  auto readLine = [&](std::string& line) {
    if (pos >= body.size()) return false;
    size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) {
      line.assign(body.substr(pos));
      pos = body.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      line.assign(body.substr(pos, nl + 1 - pos));
      pos = nl + 1;
    }
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.erase(line.size() - 2, 1);
    return true;
  };
  auto lengthNL = [](std::string_view l) -> size_t { return !l.empty() && l.back() == '\n' ? 1 : 0; };

  std::string lineBuf;
  std::vector<std::string> fields;
  for (;;) {
    bool got = false;
    while (readLine(lineBuf)) {
      if (lineBuf.size() == lengthNL(lineBuf)) continue;  // empty line
      got = true;
      break;
    }
    if (!got) break;

    // One row's fields, their storage reused from row to row.
    fields.clear();
    std::string_view line = lineBuf;
    std::string more;  // storage for continuation lines of a quoted field
    for (;;) {
      if (line.empty() || line[0] != '"') {
        size_t i = line.find(',');
        std::string_view field = i == std::string_view::npos ? line.substr(0, line.size() - lengthNL(line)) : line.substr(0, i);
        fields.emplace_back(field);
        if (i == std::string_view::npos) break;
        line.remove_prefix(i + 1);
        continue;
      }
      // Quoted field; quotes that are not doubled and do not end the field
      // are kept as they are.
      line.remove_prefix(1);
      std::string field;
      bool nextField = false;
      for (;;) {
        size_t i = line.find('"');
        if (i != std::string_view::npos) {
          field.append(line.substr(0, i));
          line.remove_prefix(i + 1);
          if (!line.empty() && line[0] == '"') {
            field.push_back('"');
            line.remove_prefix(1);
          } else if (!line.empty() && line[0] == ',') {
            line.remove_prefix(1);
            nextField = true;
            break;
          } else if (line.size() == lengthNL(line)) {
            break;
          } else {
            field.push_back('"');
          }
        } else if (!line.empty()) {
          field.append(line);
          if (!readLine(more)) break;
          line = more;
        } else {
          break;  // the input ends inside the quotes
        }
      }
      fields.push_back(std::move(field));
      if (!nextField) break;
    }
    rows.push_back(fields);
  }
  return rows;
}


}  // namespace tarnwick::testing
