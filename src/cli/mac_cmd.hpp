#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tarnwick_cmd.hpp"
#include "mac/mac.hpp"
#include "util/error.hpp"
#include "util/http.hpp"

namespace tarnwick::cli {

// The "mac" command: lookup and update.
int cmdMac(std::span<const std::string> args, Streams& io);
// "mac update": downloads the four registry files from the server at
// baseURL and saves the cache.
int cmdMacUpdate(Streams& io, const std::string& baseURL = mac::RegistryBaseURL());

// One registry download, sent with the browser-like headers the registry
// server expects.
Result<util::HTTPResponse> ieeeGET(const util::HTTPClient& client, const std::string& url);

// One lookup result as one compact JSON object.
std::string macResultJSON(const mac::Result& result);
// The lookup results as the JSON array "mac lookup" prints.
std::string macResultsJSON(const std::vector<mac::Result>& results);

}  // namespace tarnwick::cli
