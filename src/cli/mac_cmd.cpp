/*
 * Looks up the vendors of MAC addresses and refreshes the table behind those lookups. A lookup
 * takes its words from the arguments or from standard input and prints the results as text or
 * JSON. An update fetches the registry files one by one, checks each, and saves them together at
 * the end.
 */
#include "cli/mac_cmd.hpp"

#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "util/json_writer.hpp"

namespace tarnwick::cli {
namespace {

// 16 * 2^20 = 16,777,216 bytes for each file. The error text in cmdMacUpdate spells out "16 MiB",
// so change both together.
constexpr size_t kMaxRegistryBody = 16u << 20;
constexpr util::Duration kRegistryTimeout = std::chrono::seconds(30);

// An entry's position in the table below is also its index in bodies, and SaveCache receives the
// bodies by position, so reordering entries would mix up the registries.
struct registryFile {
  const char* key;
  const char* path;
};
// In download order: MA-L, MA-M, MA-S, CID.
constexpr registryFile kRegistries[] = {
    {"mal", "/oui/oui.csv"},
    {"mam", "/oui28/mam.csv"},
    {"mas", "/oui36/oui36.csv"},
    {"cid", "/cid/cid.csv"},
};

// Empty texts and zero bits are left out, but "found" is written for every result, so a reader can
// rely on it.
void writeResult(util::JSONWriter& w, const mac::Result& r) {
  w.BeginObject();
  if (!r.MAC.empty()) w.Field("mac", r.MAC);
  w.Field("found", r.Found);
  if (!r.Vendor.empty()) w.Field("vendor", r.Vendor);
  if (!r.Kind.empty()) w.Field("kind", r.Kind);
  if (r.Bits != 0) w.Field("bits", r.Bits);
  if (!r.Source.empty()) w.Field("source", r.Source);
  w.EndObject();
}

}  // namespace

std::string macResultJSON(const mac::Result& result) {
  util::JSONWriter w(false);
  writeResult(w, result);
  return w.take();
}

std::string macResultsJSON(const std::vector<mac::Result>& results) {
  util::JSONWriter w(true);
  w.BeginArray();
  for (const auto& r : results) writeResult(w, r);
  w.EndArray();
  return w.take() + "\n";
}

Result<util::HTTPResponse> ieeeGET(const util::HTTPClient& client, const std::string& url) {
  static const std::vector<std::string> headers = {
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/131.0.0.0 Safari/537.36",
      "Accept: text/csv,text/plain;q=0.9,*/*;q=0.8",
      "Accept-Language: en-US,en;q=0.9",
  };
  return client.Get(url, headers, kMaxRegistryBody);
}

int cmdMacUpdate(Streams& io, const std::string& baseURL) {
  util::HTTPClient client(kRegistryTimeout);
  // Whatever failed, say what, and only promise an old table when there is
  // one to keep using.
  auto failed = [&](const std::string& why) {
    io.err << "MAC vendor update failed" << (why.empty() ? "" : ": " + why) << ". "
           << (mac::TableSource() == "none" ? "There is no vendor table yet; lookups find no vendor."
                                            : "The previous table is still in use.")
           << "\n";
    return 1;
  };
  // Holds all the files until the last one has passed its checks; a failure on the third therefore
  // returns before SaveCache, with nothing saved from the first two.
  std::string bodies[std::size(kRegistries)];
  for (size_t i = 0; i < std::size(kRegistries); i++) {
    const std::string url = baseURL + kRegistries[i].path;
    auto resp = ieeeGET(client, url);
    if (!resp) return failed(resp.error().message);
    if (resp->status != 200) return failed("HTTP " + resp->statusText);
    // A body past the limit would be a cut registry: refused rather than
    // saved as a table that silently lacks its tail.
    if (resp->cut) return failed(url + " is larger than 16 MiB");
    // Status 200 alone doesn't prove the content: a web page sent in place of the file is refused
    // unless "Registry" appears in its first 200 bytes.
    if (resp->body.substr(0, 200).find("Registry") == std::string::npos)
      return failed(url + " is not a registry file");
    bodies[i] = std::move(resp->body);
  }
  if (auto saved = mac::SaveCache(bodies[0], bodies[1], bodies[2], bodies[3]); !saved)
    return failed(saved.error().message);
  io.out << "MAC vendor table saved. Lookups use this cache until the next update.\n";
  return 0;
}

int cmdMac(std::span<const std::string> args, Streams& io) {
  if (!args.empty() && args[0] == "lookup") {
    std::vector<std::string> words(args.begin() + 1, args.end());
    // Without arguments, reads standard input to its end and splits it at any white space, so
    // addresses may stand one to a line or several on a line. Input of only blanks gets the usage
    // text and code 2.
    if (words.empty()) {
      std::string all((std::istreambuf_iterator<char>(io.in)), std::istreambuf_iterator<char>());
      std::istringstream split(all);
      for (std::string w; split >> w;) words.push_back(w);
      if (words.empty()) {
        io.err << "usage: mac lookup MAC [MAC...]\n";
        return 2;
      }
    }
    std::vector<mac::Result> results;
    results.reserve(words.size());
    // One result per word, in input order and with duplicates kept. An address without a vendor
    // doesn't change the exit code, which is 0 here.
    for (const auto& w : words) results.push_back(mac::Lookup(w));
    if (runFlags().json) {
      io.out << macResultsJSON(results);
    } else {
      for (const auto& r : results) io.out << r.MAC << "  " << r.Vendor << "\n";
    }
    return 0;
  }
  if (!args.empty() && args[0] == "update") return cmdMacUpdate(io);
  io.err << "usage: mac lookup MAC [MAC...] | mac update\n";
  return 2;
}

}  // namespace tarnwick::cli
