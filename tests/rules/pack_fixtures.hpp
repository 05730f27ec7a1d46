#pragma once

// Keys and packs made by the tests themselves; nothing here knows the
// program's own signing key.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "rules/keys.hpp"
#include "rules/pack.hpp"
#include "util/crypto.hpp"
#include "util/gzip.hpp"

namespace tarnwick::testing {

struct TestKey {
  std::string seed;
  std::string pub;
  // The 64-byte private key Sign takes: seed, then public key.
  std::string priv() const { return seed + pub; }

  static TestKey Make() {
    TestKey k;
    k.seed = util::RandomBytes(32);
    k.pub = *util::Ed25519PublicFromSeed(k.seed);
    return k;
  }
};

inline rules::Pack MakePack(std::string version, std::string_view created,
                            std::map<std::string, std::string> tables = {}, std::string minEngine = "") {
  rules::Pack p;
  p.Version = std::move(version);
  p.Created = *rules::parseDate(created);
  p.Tables = std::move(tables);
  p.MinEngine = std::move(minEngine);
  return p;
}

inline std::string SignPack(const TestKey& key, const rules::Pack& p) {
  auto file = rules::Sign(key.priv(), p);
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().message);
  return file ? *file : std::string();
}

// A correctly framed and signed pack around any payload text, for payloads
// that Sign would never write.
inline std::string SignRawDoc(const TestKey& key, std::string_view fileDocText) {
  std::string payload = util::Gzip(fileDocText, 9);
  for (char& c : payload) c = static_cast<char>(static_cast<uint8_t>(c) ^ rules::kPackMask);
  std::string out(rules::kPackMagic);
  out += *util::Ed25519Sign(key.seed, payload);
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(n >> (8 * i) & 0xff));
  return out + payload;
}

// The payload of a pack file, unmasked and decompressed.
inline std::string PackPayload(std::string_view file) {
  std::string payload(file.substr(rules::kPackHeaderSize));
  for (char& c : payload) c = static_cast<char>(static_cast<uint8_t>(c) ^ rules::kPackMask);
  auto plain = util::Gunzip(payload);
  return plain ? *plain : std::string();
}

// Test keys and a built-in pack of their own: "1.0.0" signed by the first key.
struct TestTrust {
  TestKey first = TestKey::Make();
  TestKey second = TestKey::Make();
  rules::Trust trust{{first.pub, second.pub},
                     SignPack(first, MakePack("1.0.0", "2026-01-01", {{"vlan.dtp", "built-in dtp text"}}))};
};

}  // namespace tarnwick::testing
