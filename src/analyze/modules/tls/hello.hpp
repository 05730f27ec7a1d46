#pragma once

// TLS hello messages read into facts: what a ClientHello offered and what a
// ServerHello chose.  Pure readers over handshake bodies (the bytes after
// the 4-byte handshake header); malformed input stops the reading of the
// structure in question and keeps what was read before it.

#include <cstdint>
#include <string>
#include <vector>

#include "util/bytes.hpp"
#include "util/fixed_vector.hpp"

namespace tarnwick::analyze {

// TLS extension types read here (IANA "TLS ExtensionType Values").
inline constexpr uint16_t kExtServerName = 0;
inline constexpr uint16_t kExtSupportedGroups = 10;
inline constexpr uint16_t kExtPreSharedKey = 41;
inline constexpr uint16_t kExtSupportedVersions = 43;
inline constexpr uint16_t kExtKeyShare = 51;
inline constexpr uint16_t kExtECH = 65037;

// Handshake message types.
inline constexpr uint8_t kHSClientHello = 1;
inline constexpr uint8_t kHSServerHello = 2;
inline constexpr uint8_t kHSCertificate = 11;
inline constexpr uint8_t kHSServerKeyExchange = 12;
inline constexpr uint8_t kHSServerHelloDone = 14;

struct tlsHello {
  bool have = false;
  uint16_t legacy = 0;
  // ClientHello: every supported_versions entry seen; ServerHello: the one
  // selected version.
  std::vector<uint16_t> versions;
  std::vector<uint16_t> suites;  // ClientHello cipher suites
  std::vector<uint16_t> groups;  // supported_groups of the last ClientHello carrying it
  std::vector<uint16_t> ks;      // key_share groups (ServerHello: the selected one)
  bool session = false;          // the legacy session id is not empty
  util::FixedVector<uint8_t, 32> sessionID;
  bool psk = false;
  bool ech = false;
  uint16_t selected = 0;     // ServerHello: the cipher suite
  uint16_t selectedVer = 0;  // ServerHello: supported_versions, else legacy_version
  std::string sni;           // ClientHello: the first host_name of server_name
};

// Calls handler(type, data) for each extension of an extensions block (a
// 16-bit total length and the extensions).  A total that overruns the block
// yields nothing; an extension that overruns the total ends the walk.
template <typename Handler>
void walkExt(util::Bytes block, Handler&& handler) {
  util::Cursor c(block);
  util::Cursor all;
  if (!c.sub16(all)) return;
  while (all.remaining() >= 4) {
    uint16_t type = 0;
    util::Bytes data;
    all.u16(type);
    if (!all.vec16(data)) return;
    handler(type, data);
  }
}
// The groups of a ClientHello key_share extension.
std::vector<uint16_t> readKeyShareList(util::Bytes data);

// Reads a ClientHello body into h.  With appendLists false the cipher suites
// and supported versions are not appended again (a connection keeps the
// lists of its first two ClientHellos only).
void parseClientHello(util::Bytes body, tlsHello& h, bool appendLists = true);
void parseServerHello(util::Bytes body, tlsHello& h);

}  // namespace tarnwick::analyze
