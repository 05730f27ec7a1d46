#pragma once

// The start of an SNMP message (RFC 1157, RFC 1901): the SEQUENCE header,
// the version INTEGER, the community OCTET STRING and the tag of the PDU.

#include <cstdint>

#include "util/bytes.hpp"

namespace tarnwick::analyze::cleartext {

struct snmpMessage {
  // A SEQUENCE with a one-byte version INTEGER was read: version is set.
  bool header = false;
  int version = -1;
  // The community OCTET STRING was read and fits the datagram; it views the
  // payload and may be empty.
  bool hasCommunity = false;
  util::Bytes community;
  // Everything is where a whole SNMPv1/v2c message has it: the SEQUENCE
  // length fits the datagram, the community is read, and a PDU tag
  // 0xA0-0xA8 follows whose length fits too.  A datagram cut by the capture
  // is never whole.
  bool whole = false;
  // The SEQUENCE announces more bytes than the datagram holds.
  bool cut = false;
};

// Reads as much of the message as is there; never reads past payload.
// The sequence length is not held against the datagram for header, so a
// message cut by a short snapshot length still shows its version and, when
// it was captured, its community.
snmpMessage readSNMP(util::Bytes payload);

}  // namespace tarnwick::analyze::cleartext
