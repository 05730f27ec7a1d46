#include <array>

#include "mac/build.hpp"
#include "mac/mac.hpp"
#include "mac/text.hpp"
#include "util/strings.hpp"

namespace tarnwick::mac {

std::vector<std::vector<std::string>> readCSV(std::string_view body) {
  std::vector<std::vector<std::string>> rows;
  csvReader r(body);
  while (r.next()) rows.emplace_back(r.fields().begin(), r.fields().end());
  return rows;
}

bool csvReader::readLine(line& l) {
  if (pos_ >= body_.size()) return false;
  size_t nl = body_.find('\n', pos_);
  size_t end = nl == std::string_view::npos ? body_.size() : nl;
  l.text = body_.substr(pos_, end - pos_);
  if (!l.text.empty() && l.text.back() == '\r') l.text.remove_suffix(1);
  l.newline = nl != std::string_view::npos;
  pos_ = l.newline ? nl + 1 : body_.size();
  return true;
}

void csvReader::append(piece& p, std::string_view s) {
  if (p.own) {
    p.own->append(s);
  } else if (p.view.empty()) {
    p.view = s;
  } else if (s.data() == p.view.data() + p.view.size()) {
    p.view = std::string_view(p.view.data(), p.view.size() + s.size());
  } else if (!s.empty()) {
    if (ownedUsed_ == owned_.size()) owned_.emplace_back();
    p.own = &owned_[ownedUsed_++];
    p.own->assign(p.view);
    p.own->append(s);
  }
}

// A line is the rest of the line's text plus its "\n" when it has one.
bool csvReader::next() {
  fields_.clear();
  ownedUsed_ = 0;
  line l;
  for (;;) {
    if (!readLine(l)) return false;
    if (!l.text.empty()) break;  // empty line
  }
  std::string_view rest = l.text;
  for (;;) {
    if (rest.empty() || rest[0] != '"') {
      size_t i = rest.find(',');
      fields_.push_back(rest.substr(0, i));
      if (i == std::string_view::npos) return true;
      rest.remove_prefix(i + 1);
      continue;
    }
    // Quoted field; quotes that are not doubled and do not end the field
    // are kept as they are.
    rest.remove_prefix(1);
    piece field;
    bool nextField = false;
    for (;;) {
      size_t i = rest.find('"');
      if (i != std::string_view::npos) {
        append(field, rest.substr(0, i));
        std::string_view quote = rest.substr(i, 1);
        rest.remove_prefix(i + 1);
        if (!rest.empty() && rest[0] == '"') {
          append(field, quote);
          rest.remove_prefix(1);
        } else if (!rest.empty() && rest[0] == ',') {
          rest.remove_prefix(1);
          nextField = true;
          break;
        } else if (rest.empty()) {
          break;
        } else {
          append(field, quote);
        }
      } else if (!rest.empty() || l.newline) {
        append(field, rest);
        if (!l.newline) break;
        append(field, "\n");
        if (!readLine(l)) break;
        rest = l.text;
      } else {
        break;  // the input ends inside the quotes
      }
    }
    fields_.push_back(field.own ? std::string_view(*field.own) : field.view);
    if (!nextField) return true;
  }
}

namespace {

constexpr std::string_view kPrivateOwner = "registered, owner private";

// The value of the hexadecimal digits of an assignment, ignoring "-"s, and
// their count; none when another character is in it or the value needs
// more than 64 bits.  The same as parseHex(upper(strip(s, "-")), 64).
std::optional<uint64_t> assignmentValue(std::string_view s, size_t& digits) {
  // 0-15 for a hexadecimal digit, 16 for "-", 17 for anything else.
  static constexpr auto kinds = [] {
    std::array<uint8_t, 256> k{};
    k.fill(17);
    for (int c = 0; c < 10; c++) k['0' + c] = uint8_t(c);
    for (int c = 0; c < 6; c++) k['a' + c] = k['A' + c] = uint8_t(10 + c);
    k['-'] = 16;
    return k;
  }();
  uint64_t v = 0;
  size_t n = 0;
  bool ok = true;
  for (char c : s) {
    uint8_t d = kinds[static_cast<uint8_t>(c)];
    if (d == 16) continue;
    n++;
    ok &= d < 16 && !(v >> 60);
    v = v << 4 | (d & 15);
  }
  digits = n;
  if (!ok || n == 0) return std::nullopt;
  return v;
}

// The entries of the rows of one registry CSV body, for a table's maps or a
// builder alike.
template <typename Add, typename AddCID>
void csvEntries(std::string_view body, bool cid, Add&& add, AddCID&& addCID) {
  if (body.empty()) return;
  csvReader rows(body);
  if (!rows.next()) return;  // the header
  while (rows.next()) {
    auto row = rows.fields();
    if (row.size() < 3) continue;
    std::string_view org = util::TrimSpace(row[2]);
    if (util::EqualFold(org, "PRIVATE")) org = kPrivateOwner;
    size_t n = 0;
    auto v = assignmentValue(util::TrimSpace(row[1]), n);
    if (cid) {
      if (v && !(*v >> 32)) addCID(static_cast<uint32_t>(*v), org);
      continue;
    }
    if (n != 6 && n != 7 && n != 9) continue;
    if (v) add(static_cast<int>(n * 4), *v, org);
  }
}

}  // namespace

void addCSV(table& t, std::string_view body, bool cid) {
  csvEntries(
      body, cid, [&](int bits, uint64_t prefix, std::string_view org) { t.byBits[bits][prefix] = std::string(org); },
      [&](uint32_t id, std::string_view org) { t.cid[id] = std::string(org); });
}

void tableBuilder::addCSV(std::string_view body, bool cid) {
  csvEntries(
      body, cid, [&](int bits, uint64_t prefix, std::string_view org) { add(bits, prefix, org); },
      [&](uint32_t id, std::string_view org) { addCID(id, org); });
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
