#include "analyze/textfmt.hpp"

namespace tarnwick::analyze {

void writeWeakCrypto(std::string& buf, const std::vector<model::Finding>& findings, bool verbose, int width,
                     bool utf8) {
  // The block about weak TLS, SSH and QUIC clients arrives with the TLS
  // findings; until then the report body ends with the gaming line.
}

}  // namespace tarnwick::analyze
