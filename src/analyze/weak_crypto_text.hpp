#pragma once

// The pieces of the weak-crypto block of the text report.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.hpp"

namespace tarnwick::analyze {

// The one-line summary: clients, the commonest weakness labels with their
// counts, and the first clients, shortened to fit width; "" when no counted
// finding names a host.
std::string weakCryptoLine(const std::vector<model::Finding>& findings, bool utf8, int width);
// The longest candidate that fits: fewer clients are tried before fewer
// items.
std::string fitWeakLine(size_t clients, const std::vector<std::string>& items, const std::vector<std::string>& hosts,
                        int width);
std::string composeWeak(size_t clients, const std::vector<std::string>& items, const std::vector<std::string>& hosts,
                        size_t shownItems, size_t shownHosts);
// "SSLv3", "TLS 1.0 offered", "RC4", a cleartext headline, else the type.
std::string weakBitLabel(const model::Finding& f);
// The suite class named between the last parentheses of a verdict.
std::string suiteClassIn(std::string_view verdict);

}  // namespace tarnwick::analyze
