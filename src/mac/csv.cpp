#include <functional>

#include "mac/mac.hpp"
#include "mac/text.hpp"
#include "util/strings.hpp"

namespace tarnwick::mac {

void eachCSVRow(std::string_view body, const std::function<void(std::vector<std::string>&)>& each) {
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
    each(fields);
  }
}

std::vector<std::vector<std::string>> readCSV(std::string_view body) {
  std::vector<std::vector<std::string>> rows;
  eachCSVRow(body, [&](std::vector<std::string>& row) { rows.push_back(row); });
  return rows;
}

void addCSV(table& t, std::string_view body, bool cid) {
  if (body.empty()) return;
  // Row by row: the whole registry as rows of strings would be several
  // times the size of the table made from it.
  bool header = true;
  eachCSVRow(body, [&](std::vector<std::string>& row) {
    if (header) {
      header = false;
      return;
    }
    if (row.size() < 3) return;
    std::string assignment = upper(strip(util::TrimSpace(row[1]), "-"));
    std::string org(util::TrimSpace(row[2]));
    if (util::EqualFold(org, "PRIVATE")) org = "registered, owner private";
    if (cid) {
      if (auto v = parseHex(assignment, 32)) t.cid[static_cast<uint32_t>(*v)] = std::move(org);
      return;
    }
    size_t n = assignment.size();
    if (n != 6 && n != 7 && n != 9) return;
    auto v = parseHex(assignment, 64);
    if (!v) return;
    t.byBits[static_cast<int>(n * 4)][*v] = std::move(org);
  });
}

tarnwick::Result<table> fromCSV(std::string_view mal, std::string_view mam, std::string_view mas,
                                std::string_view cid) {
  table t;
  t.source = "downloaded";
  for (std::string_view body : {mal, mam, mas}) addCSV(t, body, false);
  addCSV(t, cid, true);
  if (t.byBits[24].empty()) return Fail("OUI CSV had no MA-L assignments");
  return t;
}

}  // namespace tarnwick::mac
