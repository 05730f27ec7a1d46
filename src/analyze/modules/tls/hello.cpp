/*
 * Turns the bodies of ClientHello and ServerHello messages into the fields of a tlsHello. Both
 * parsers read the fixed fields in wire order with a cursor, then hand the rest to walkExt, whose
 * callback picks out the extensions of interest. A second ClientHello read into the same struct
 * adds to some fields, keeps the first server name and replaces the groups and key shares.
 */
#include "analyze/modules/tls/hello.hpp"

namespace tarnwick::analyze {

namespace {

void setSession(tlsHello& h, util::Bytes id) {
  h.session = !id.empty();
  h.sessionID.clear();
  for (uint8_t b : id) h.sessionID.push_back(b);
}

// The first host_name of a server_name extension (RFC 6066 section 3).
std::string readServerName(util::Bytes data) {
  util::Cursor c(data);
  util::Cursor list;
  if (!c.sub16(list)) return {};
  while (!list.empty()) {
    uint8_t type = 0;
    util::Bytes name;
    if (!list.u8(type) || !list.vec16(name)) return {};
    if (type == 0) return std::string(util::asText(name));
  }
  return {};
}

}  // namespace

std::vector<uint16_t> readKeyShareList(util::Bytes data) {
  std::vector<uint16_t> out;
  util::Cursor c(data);
  util::Cursor all;
  if (!c.sub16(all)) return out;
  // An entry is a 16-bit group and a key with a 16-bit length, so with 4 bytes left the group read
  // cannot fail. A group whose key overruns the list is not added.
  while (all.remaining() >= 4) {
    uint16_t group = 0;
    all.u16(group);
    util::Bytes key;
    if (!all.vec16(key)) break;
    out.push_back(group);
  }
  return out;
}

void parseClientHello(util::Bytes body, tlsHello& h, bool appendLists) {
  // 35 bytes are the version (2), the random (32) and the session id length (1).
  if (body.size() < 35) return;
  util::Cursor c(body);
  h.have = true;
  c.u16(h.legacy);
  c.skip(32);
  util::Bytes session, suites, compression;
  if (!c.vec8(session)) return;
  setSession(h, session);
  // An odd length cannot be a list of 16-bit suites; returning here also leaves the extensions
  // unread.
  if (!c.vec16(suites) || suites.size() % 2 != 0) return;
  if (appendLists)
    for (size_t i = 0; i < suites.size(); i += 2) h.suites.push_back(util::be16(suites, i));
  if (!c.vec8(compression)) return;
  walkExt(c.rest(), [&](uint16_t type, util::Bytes data) {
    switch (type) {
      case kExtServerName:
        if (h.sni.empty()) h.sni = readServerName(data);
        break;
      case kExtSupportedGroups: {
        // Cleared before the list is checked, so a malformed extension does not leave the groups
        // of an earlier ClientHello standing.
        h.groups.clear();
        util::Cursor g(data);
        util::Bytes list;
        if (!g.vec16(list) || list.size() % 2 != 0) break;
        for (size_t i = 0; i < list.size(); i += 2) h.groups.push_back(util::be16(list, i));
        break;
      }
      case kExtPreSharedKey:
        h.psk = true;
        break;
      case kExtSupportedVersions: {
        util::Cursor v(data);
        util::Bytes list;
        if (!v.vec8(list) || !appendLists) break;
        for (size_t i = 0; i + 1 < list.size(); i += 2) h.versions.push_back(util::be16(list, i));
        break;
      }
      case kExtKeyShare:
        h.ks = readKeyShareList(data);
        break;
      case kExtECH:
        h.ech = true;
        break;
      default:
        break;
    }
  });
}

void parseServerHello(util::Bytes body, tlsHello& h) {
  if (body.size() < 34) return;
  util::Cursor c(body);
  h.have = true;
  c.u16(h.legacy);
  // The legacy version stands until supported_versions replaces it: a TLS 1.3 server sends 0x0303
  // here and 0x0304 in the extension.
  h.selectedVer = h.legacy;
  c.skip(32);
  if (c.empty()) return;
  util::Bytes session;
  uint16_t suite = 0;
  uint8_t compression = 0;
  if (!c.vec8(session) || !c.u16(suite) || !c.u8(compression)) return;
  setSession(h, session);
  h.selected = suite;
  walkExt(c.rest(), [&](uint16_t type, util::Bytes data) {
    switch (type) {
      case kExtPreSharedKey:
        h.psk = true;
        break;
      case kExtSupportedVersions:
        if (data.size() >= 2) {
          h.selectedVer = util::be16(data);
          h.versions.assign(1, h.selectedVer);
        }
        break;
      case kExtKeyShare:
        // Only the group is read, so a HelloRetryRequest, whose key_share is just these 2 bytes,
        // works too.
        if (data.size() >= 2) h.ks.assign(1, util::be16(data));
        break;
      default:
        break;
    }
  });
}

}  // namespace tarnwick::analyze
