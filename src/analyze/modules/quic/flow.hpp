#pragma once

// Per-flow QUIC state: one record per VLAN and address pair.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyze/flat_table.hpp"
#include "analyze/keys.hpp"
#include "analyze/modules/quic/initial.hpp"
#include "analyze/phase1.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze::quic {

inline constexpr size_t kMaxFlows = 2000;
inline constexpr size_t kMaxFrames = 8;
// Client Initials that fail to open before a flow stops trying.
inline constexpr int kMaxFailures = 8;
// All CRYPTO reassembly buffers together.
inline constexpr size_t kGatherBudget = 16 * 1024 * 1024;

// VLAN label, client address, server address.  Ports are not part of it: all
// QUIC traffic between two addresses on one VLAN is one flow.
struct FlowKey : ByteKey<56> {
  static FlowKey Of(const decode::Frame& f, bool reverse);
  util::IPAddr Client() const;
  util::IPAddr Server() const;
  std::string VLANText() const;
  // VLAN label, "|", client, "|", server, "|quic".
  std::string Text() const;
};

struct ConnectionID {
  std::array<uint8_t, kMaxConnectionID> b{};
  uint8_t len = 0;
  void set(util::Bytes id);
  util::Bytes bytes() const { return util::Bytes(b.data(), len); }
  bool equals(util::Bytes id) const;
};

struct quicFlow {
  // The ports of the first packet, which tell the client apart when both
  // ends have one address (loopback).  The server's port is the one that
  // stays: a client that connects again comes from a new port.
  uint16_t clientPort = 0;
  uint16_t serverPort = 0;
  bool oneAddress = false;
  ConnectionID clientDCID;
  uint64_t clientN = 0;  // Initials from the client
  uint64_t serverN = 0;  // long-header packets from the server other than Retry
  bool retry = false;
  bool versionNeg = false;
  std::array<uint64_t, kMaxFrames> frames{};
  size_t nFrames = 0;
  util::Time first, last;

  // Keys derived for keysFor, kept so that a ClientHello over several
  // Initials derives them once.
  InitialKeys keys;
  ConnectionID keysFor;
  uint32_t keysVersion = 0;
  bool keysSet = false;
  // CRYPTO data of the client's Initials until its ClientHello is whole.
  std::unique_ptr<CryptoStream> gather;
  bool hello = false;   // the ClientHello went to the TLS reader
  size_t helloLen = 0;  // its length, handshake header included
  int failures = 0;
  bool givenUp = false;
};

struct quicState : ModuleState {
  static constexpr Slot slot = Slot::quic;
  FlatMap<FlowKey, quicFlow> flows;
  size_t gatherBytes = 0;
  std::vector<uint8_t> plain;   // decrypted payload, reused
  std::vector<uint8_t> record;  // the handshake records handed to the TLS reader
};

}  // namespace tarnwick::analyze::quic
