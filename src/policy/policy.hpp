#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::policy {

struct RemoteAccessPolicy {
  std::vector<std::string> Protocols;  // "protocols"
  std::vector<std::string> From;       // "from"
};

struct RemoteControlPolicy {
  std::vector<std::string> AllowedTools;  // "allowed_tools"
};

struct DNSPolicy {
  std::vector<std::string> Resolvers;  // "resolvers"
};

struct VPNPolicy {
  std::vector<std::string> Allowed;  // "allowed"
};

struct Sanction {
  std::string Src;   // "src"
  std::string Dst;   // "dst"
  std::string Type;  // "type"
};

struct MonitoringPolicy {
  std::vector<Sanction> Sanctioned;  // "sanctioned"
};

struct VLANPolicy {
  int64_t Native = 0;              // "native"; 1 after parsing when absent or 0
  std::vector<int64_t> Untagged;   // "untagged"
  std::vector<int64_t> DHCP;       // "dhcp": VLANs on which DHCP replies are expected
};

// What the network is supposed to look like.  Only the VLAN section changes
// what this build reports; the other sections are checked for type and kept.
struct Policy {
  std::vector<std::string> FileTransfer;                  // "file_transfer"
  RemoteAccessPolicy RemoteAccess;                        // "remote_access"
  RemoteControlPolicy RemoteControl;                      // "remote_control"
  DNSPolicy DNS;                                          // "dns"
  std::vector<std::string> OrgNets;                       // "org_nets"
  std::map<std::string, std::vector<std::string>> Groups;  // "groups"
  VPNPolicy VPN;                                          // "vpn"
  MonitoringPolicy Monitoring;                            // "monitoring"
  VLANPolicy VLAN;                                        // "vlan"
  std::vector<std::string> DuplicateMAC;                  // "duplicate_mac"

  std::string Path;    // where the policy was loaded from
  std::string SHA256;  // of the bytes as read, 64 lower-case hex digits
  std::string Raw;     // the bytes as read
};

// Reads the whole file and parses it; a read error is returned as it is.
Result<Policy> Load(const std::string& path);
// JSON when the trimmed text begins with "{", otherwise YAML.  A syntax error
// or a wrongly typed value is an error carrying the reader's message.
Result<Policy> Parse(std::string_view path, std::string_view bytes);
// The native VLAN, 1 when none is set.
int64_t NativeVLAN(const Policy& p);

}  // namespace tarnwick::policy
