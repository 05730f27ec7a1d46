#pragma once

// Names and weak classes of TLS code points, as the findings print them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/time.hpp"

namespace tarnwick::analyze {

// A weak cipher-suite class: its name in messages, its weight (the higher
// the worse), the severity when negotiated and when only offered, the reason
// given and the RFC cited (0 for none).
struct suiteClass {
  std::string_view name;
  int weight = 0;
  std::string_view negotiated;
  std::string_view offered;
  std::string_view reason;
  int rfc = 0;
};

// The class of one suite, or nothing.
std::optional<std::pair<const suiteClass*, uint16_t>> suiteWorst(uint16_t suite);
// The worst class in a list: highest weight, the first of equals.
std::optional<std::pair<const suiteClass*, uint16_t>> suiteWorstList(const std::vector<uint16_t>& suites);
// "TLS_RSA_WITH_RC4_128_SHA", or "0x9C" for a code point without a name.
std::string suiteName(uint16_t suite);
// "SSL 3.0" ... "TLS 1.3", "unknown" for 0, else lower-case hex ("0xa0a").
std::string verName(uint16_t version);
std::vector<std::string> verNames(const std::vector<uint16_t>& versions);
// RFC 3339 with nanoseconds; "" for the zero time.
std::string rfc(util::Time t);
// "RFC 7568, https://www.rfc-editor.org/rfc/rfc7568.html".
std::string citation(int number);
// The registry name of a post-quantum hybrid key-exchange group, or "".
std::string_view pqGroupName(uint16_t group);

}  // namespace tarnwick::analyze
