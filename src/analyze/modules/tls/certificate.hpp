#pragma once

// Facts of the first readable certificate of a TLS Certificate message.

#include <cstdint>
#include <vector>

#include "util/bytes.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

struct certFact {
  bool expired = false;  // not-after before the capture time
  bool notYet = false;   // not-before after the capture time
  bool sha1 = false;     // signed with SHA-1
  bool md5 = false;      // signed with MD5
  bool short_ = false;   // an RSA key of 1 to 2047 bits
  bool self = false;     // raw issuer equals raw subject
  int bits = 0;          // RSA modulus size, 0 for other key types
  friend bool operator==(const certFact&, const certFact&) = default;
};

// The facts of the first entry of a TLS 1.2 Certificate body that parses as
// a DER X.509 certificate; an empty list when none does.  A zero capture
// time marks nothing expired or not yet valid.
std::vector<certFact> parseCerts(util::Bytes body, util::Time at);

// The facts of one DER certificate, or nothing when it does not parse.
bool certFactOf(util::Bytes der, util::Time at, certFact& out);

}  // namespace tarnwick::analyze
