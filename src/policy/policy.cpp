/*
 * Turns a policy text into a Policy by parsing it into a JSON or YAML tree and walking that tree
 * with one shared key mapping. Parse picks the syntax and instantiates fromTree with jsonSyntax or
 * yamlSyntax, whose static functions forward to the json* or yaml* readers. These readers check
 * types and throw the parsing library's own exceptions, with the dotted field name in the text,
 * and Parse turns them into a failed Result. Path, hash, raw bytes and the default native VLAN are
 * filled in only after the walk. Load merely reads the file and hands its bytes to Parse.
 */
#include "policy/policy.hpp"

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include "util/crypto.hpp"
#include "util/io.hpp"
#include "util/strings.hpp"

namespace tarnwick::policy {

namespace {

using nlohmann::json;

// JSON: every known key is checked for its type.  null counts as absent, so a
// field may be written out as null without being an error.
[[noreturn]] void jsonTypeError(const json& j, std::string_view where, std::string_view want) {
  // Throwing the library's own type error lets the one json::exception handler in Parse cover
  // syntax errors and wrong types alike.
  throw json::type_error::create(
      302, std::string(where) + ": type must be " + std::string(want) + ", but is " + j.type_name(), &j);
}

std::string jsonText(const json& j, std::string_view where) {
  if (!j.is_string()) jsonTypeError(j, where, "string");
  return j.get<std::string>();
}

// Accepts only numbers the parser stored as integers: 5 passes, while 5.0 is a floating-point
// value and ends in the type error.
int64_t jsonInt(const json& j, std::string_view where) {
  // Unsigned first: is_number_integer() is true for unsigned numbers too, and
  // get<int64_t>() would wrap one above INT64_MAX to a negative value.
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 is refused here rather than cast.
    if (u > static_cast<uint64_t>(INT64_MAX)) throw json::out_of_range::create(406, std::string(where) + ": number overflows int64", &j);
    return static_cast<int64_t>(u);
  }
  // The parser stores non-negative integers as unsigned, so in a parsed text this branch serves
  // the negative ones.
  if (j.is_number_integer()) return j.get<int64_t>();
  jsonTypeError(j, where, "integer");
}

// A null list reads as an empty one, but a single value is not promoted to a list: "a" where ["a"]
// is expected is a type error. Item errors carry the name of the list, not the item's index.
template <typename T, typename F>
std::vector<T> jsonList(const json& j, std::string_view where, F item) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) jsonTypeError(j, where, "array");
  // A null item is the zero value, as null is for a field; both syntaxes agree.
  for (const auto& e : j) out.push_back(e.is_null() ? T{} : item(e, where));
  return out;
}

std::vector<std::string> jsonTexts(const json& j, std::string_view where) {
  return jsonList<std::string>(j, where, jsonText);
}

std::vector<int64_t> jsonInts(const json& j, std::string_view where) { return jsonList<int64_t>(j, where, jsonInt); }

// Calls f(key, value) for every non-null member of an object value.
template <typename F>
void jsonMembers(const json& j, std::string_view where, F f) {
  if (j.is_null()) return;
  if (!j.is_object()) jsonTypeError(j, where, "object");
  // Skipping null here means f never has to handle it, and the field keeps the default it had in
  // Policy.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!it.value().is_null()) f(it.key(), it.value());
}

// YAML: yaml-cpp's own conversions give the messages for
// scalars; structural mismatches are reported with the node's position.
[[noreturn]] void yamlTypeError(const YAML::Node& n, std::string_view where, std::string_view want) {
  // The node's mark puts line and column into the exception's message.
  throw YAML::RepresentationException(n.Mark(), std::string(where) + ": expected " + std::string(want));
}

// A key written without a value, as in "native:", is a null node and so counts as absent.
bool absent(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// Any scalar will do, so an unquoted 5 is read as the text "5"; the JSON reader refuses a number
// in the same place.
std::string yamlText(const YAML::Node& n, std::string_view where) {
  if (!n.IsScalar()) yamlTypeError(n, where, "a text");
  return n.Scalar();
}

int64_t yamlInt(const YAML::Node& n, std::string_view where) {
  // A quoted scalar is a text even when it looks like a number.
  int64_t v = 0;
  // yaml-cpp gives quoted scalars the tag "!", which is how "5" in quotes is told from a plain 5.
  // Decoding also fails on trailing characters, such as 5x.
  if (!n.IsScalar() || n.Tag() == "!" || !YAML::convert<int64_t>::decode(n, v))
    yamlTypeError(n, where, "an integer");
  return v;
}

// Mirrors jsonList: [10, ~, 20] read as integers gives 10, 0, 20.
template <typename T, typename F>
std::vector<T> yamlList(const YAML::Node& n, std::string_view where, F item) {
  std::vector<T> out;
  if (absent(n)) return out;
  if (!n.IsSequence()) yamlTypeError(n, where, "a list");
  for (const auto& e : n) out.push_back(absent(e) ? T{} : item(e, where));
  return out;
}

std::vector<std::string> yamlTexts(const YAML::Node& n, std::string_view where) {
  return yamlList<std::string>(n, where, [](const YAML::Node& e, std::string_view w) {
    return absent(e) ? std::string() : yamlText(e, w);
  });
}

std::vector<int64_t> yamlInts(const YAML::Node& n, std::string_view where) {
  return yamlList<int64_t>(n, where, yamlInt);
}

template <typename F>
void yamlMembers(const YAML::Node& n, std::string_view where, F f) {
  if (absent(n)) return;
  if (!n.IsMap()) yamlTypeError(n, where, "a mapping");
  // The value is tested first, so a key that is not a scalar raises an error only when its value
  // is not null.
  for (const auto& kv : n)
    if (!absent(kv.second)) f(yamlText(kv.first, where), kv.second);
}

// The syntaxes share one mapping; each supplies how its nodes are read.
struct jsonSyntax {
  using Node = json;
  static std::string text(const json& j, std::string_view where) { return jsonText(j, where); }
  static int64_t integer(const json& j, std::string_view where) { return jsonInt(j, where); }
  static std::vector<std::string> texts(const json& j, std::string_view where) { return jsonTexts(j, where); }
  static std::vector<int64_t> ints(const json& j, std::string_view where) { return jsonInts(j, where); }
  template <typename T, typename F>
  static std::vector<T> list(const json& j, std::string_view where, F item) {
    return jsonList<T>(j, where, item);
  }
  template <typename F>
  static void members(const json& j, std::string_view where, F f) {
    jsonMembers(j, where, f);
  }
};

// Must offer the same function names and parameters as jsonSyntax: fromTree reaches them through S
// and is instantiated for both, so an operation missing from either breaks the build.
struct yamlSyntax {
  using Node = YAML::Node;
  static std::string text(const Node& n, std::string_view where) { return yamlText(n, where); }
  static int64_t integer(const Node& n, std::string_view where) { return yamlInt(n, where); }
  static std::vector<std::string> texts(const Node& n, std::string_view where) { return yamlTexts(n, where); }
  static std::vector<int64_t> ints(const Node& n, std::string_view where) { return yamlInts(n, where); }
  template <typename T, typename F>
  static std::vector<T> list(const Node& n, std::string_view where, F item) {
    return yamlList<T>(n, where, item);
  }
  template <typename F>
  static void members(const Node& n, std::string_view where, F f) {
    yamlMembers(n, where, f);
  }
};

// Keys not named below are ignored, whatever their type. Path, SHA256, Raw and the native VLAN
// default are left to Parse.
template <typename S>
Policy fromTree(const typename S::Node& root) {
  using Node = typename S::Node;

  Policy p;
  S::members(root, "policy", [&](const std::string& k, const Node& v) {
    if (k == "file_transfer") {
      p.FileTransfer = S::texts(v, "file_transfer");
    } else if (k == "remote_access") {
      S::members(v, k, [&](const std::string& k2, const Node& v2) {
        if (k2 == "protocols") p.RemoteAccess.Protocols = S::texts(v2, "remote_access.protocols");
        if (k2 == "from") p.RemoteAccess.From = S::texts(v2, "remote_access.from");
      });
    } else if (k == "remote_control") {
      S::members(v, k, [&](const std::string& k2, const Node& v2) {
        if (k2 == "allowed_tools") p.RemoteControl.AllowedTools = S::texts(v2, "remote_control.allowed_tools");
      });
    } else if (k == "dns") {
      S::members(v, k, [&](const std::string& k2, const Node& v2) {
        if (k2 == "resolvers") p.DNS.Resolvers = S::texts(v2, "dns.resolvers");
      });
    } else if (k == "org_nets") {
      p.OrgNets = S::texts(v, "org_nets");
    } else if (k == "groups") {
      S::members(v, k, [&](const std::string& name, const Node& list) {
        // Group names are free-form keys. A group set to null is skipped by members and gets no
        // map entry, whereas an empty list creates an entry with no items.
        p.Groups[name] = S::texts(list, "groups." + name);
      });
    } else if (k == "vpn") {
      S::members(v, k, [&](const std::string& k2, const Node& v2) {
        if (k2 == "allowed") p.VPN.Allowed = S::texts(v2, "vpn.allowed");
      });
    } else if (k == "monitoring") {
      S::members(v, k, [&](const std::string& k2, const Node& v2) {
        if (k2 != "sanctioned") return;
        // A null item becomes a Sanction with three empty texts without reaching this callback; an
        // item that is neither null nor an object is a type error.
        p.Monitoring.Sanctioned = S::template list<Sanction>(v2, "monitoring.sanctioned", [](const Node& e, std::string_view) {
          Sanction s;
          S::members(e, "monitoring.sanctioned", [&](const std::string& k3, const Node& v3) {
            if (k3 == "src") s.Src = S::text(v3, "monitoring.sanctioned.src");
            if (k3 == "dst") s.Dst = S::text(v3, "monitoring.sanctioned.dst");
            if (k3 == "type") s.Type = S::text(v3, "monitoring.sanctioned.type");
          });
          return s;
        });
      });
    } else if (k == "vlan") {
      S::members(v, k, [&](const std::string& k2, const Node& v2) {
        if (k2 == "native") p.VLAN.Native = S::integer(v2, "vlan.native");
        if (k2 == "untagged") p.VLAN.Untagged = S::ints(v2, "vlan.untagged");
        if (k2 == "dhcp") p.VLAN.DHCP = S::ints(v2, "vlan.dhcp");
      });
    } else if (k == "duplicate_mac") {
      p.DuplicateMAC = S::texts(v, "duplicate_mac");
    }
  });
  return p;
}

}  // namespace

Result<Policy> Load(const std::string& path) {
  // The system's error text, with what was done to which file in front.
  auto f = util::OpenFileStream(path);
  if (!f) return Fail("open " + path + ": " + f.error().message);
  // The result is examined only after the stream is closed, so a failed read closes it too.
  auto bytes = util::ReadAll(**f);
  (void)(*f)->Close();
  if (!bytes) return Fail("read " + path + ": " + bytes.error().message);
  return Parse(path, *bytes);
}

Result<Policy> Parse(std::string_view path, std::string_view bytes) {
  Policy p;
  // Trimming serves the syntax choice and the JSON parser. YAML gets the untrimmed bytes, so
  // positions in its messages match the file. An empty text goes to YAML, yields a null root and
  // gives a policy of defaults.
  std::string_view text = util::TrimSpace(bytes);
  try {
    // A YAML flow mapping also begins with a brace and is therefore held to JSON rules: {vlan:
    // {native: 5}} fails for its unquoted keys.
    if (!text.empty() && text.front() == '{') {
      p = fromTree<jsonSyntax>(json::parse(text));
    } else {
      // Several documents in one file: only the first one is the policy.
      p = fromTree<yamlSyntax>(YAML::Load(std::string(bytes)));
    }
  } catch (const json::exception& e) {
    return Fail(e.what());
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  }
  // These fields must be set after the walk, because assigning its result replaces the whole of p.
  p.Path = std::string(path);
  // The hash covers the untrimmed bytes, so it equals a checksum taken of the file itself.
  p.SHA256 = util::HexEncode(util::SHA256(bytes));
  p.Raw = std::string(bytes);
  if (p.VLAN.Native == 0) p.VLAN.Native = 1;
  return p;
}

// Parse has already replaced 0; the test here matters for a Policy built without it, such as a
// default-constructed one.
int64_t NativeVLAN(const Policy& p) { return p.VLAN.Native == 0 ? 1 : p.VLAN.Native; }

}  // namespace tarnwick::policy
