#pragma once

// SSH binary packets for tests (RFC 4253 section 6), unencrypted as they are
// before NEWKEYS.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing::ssh {

using Bytes = std::vector<uint8_t>;

// A binary packet around payload with the given padding length (at least
// 4 for a well-formed packet).
Bytes Packet(const Bytes& payload, uint8_t padding = 4);

struct KexInit {
  std::vector<std::string> kex = {"curve25519-sha256", "ext-info-c"};
  std::vector<std::string> host = {"ssh-ed25519"};
  std::vector<std::string> ciphers = {"chacha20-poly1305@openssh.com", "aes128-ctr"};
};
// The KEXINIT message (type 20, cookie, ten name-lists, flag, reserved).
Bytes KexInitPayload(const KexInit& k);
Bytes KexInitPacket(const KexInit& k);
Bytes NewKeysPacket();
// SSH_MSG_IGNORE with n bytes of data.
Bytes IgnorePacket(size_t n);

Bytes Text(const std::string& s);
Bytes Join(const std::vector<Bytes>& parts);

}  // namespace tarnwick::testing::ssh
