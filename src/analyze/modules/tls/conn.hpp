#pragma once

// One TLS connection as the reader follows it: the record layer of each
// direction, the handshake messages inside it, and the facts kept for the
// findings.  No run state here: the functions take a connection and the
// bytes of one direction, so they can be driven from bytes in tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analyze/keys.hpp"
#include "analyze/modules/tls/certificate.hpp"
#include "analyze/modules/tls/hello.hpp"
#include "util/bytes.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

inline constexpr size_t kMaxTLSRecord = 16384;  // plaintext record body
// Protected records may grow by up to 2048 bytes (RFC 5246 section 6.2.3).
inline constexpr size_t kMaxTLSCipherRecord = 16384 + 2048;
// A handshake message body larger than this cannot be buffered whole with
// its header in 64 KiB; such a message is skipped.
inline constexpr uint32_t kMaxHandshake = 65532;
// Certificate messages of one connection handed to the certificate parser.
inline constexpr int kMaxCertTries = 8;
// Handshake and record bytes buffered by all connections together.
inline constexpr size_t kTLSBufferBudget = size_t(32) << 20;

// Buffered bytes of every connection of a run, held within a budget so that
// many connections stopped mid-handshake cannot take unbounded memory.
struct tlsBudget {
  size_t used = 0;
  size_t limit = kTLSBufferBudget;
  bool refused = false;  // some bytes went unread for want of room
};

// The record stream of one direction.
struct tlsDir {
  bool seqSet = false;  // next holds the sequence number of the next byte
  uint32_t next = 0;
  bool synced = false;     // the next byte starts a record
  bool encrypted = false;  // ChangeCipherSpec seen: handshake records are protected
  uint32_t skip = 0;       // bytes of the current record still to pass over
  // An incomplete handshake record: up to five header bytes, then the body.
  uint8_t head[5] = {};
  uint8_t headLen = 0;
  std::vector<uint8_t> rec;
};

struct tlsConn {
  DirKey key;        // the direction of the frame that created the record
  DirKey clientKey;  // the client-to-server direction
  std::string vlan;
  std::string client;
  std::string server;
  std::string mac;  // the client's MAC address, "" when unknown
  uint16_t sp = 0;  // client port
  uint16_t dp = 0;  // server port
  bool quic = false;  // created from QUIC CRYPTO data, not a TCP stream
  // The first frames handed to the reader (the handshake), and the times
  // of the first and latest.
  std::vector<uint64_t> frames;
  util::Time first;
  util::Time last;
  tlsHello clientH;
  tlsHello serverH;
  int clientHellos[2] = {0, 0};  // ClientHellos read into clientH, serverH

  // The handshake message being assembled across records: its header bytes
  // and the body read so far (hsBuf).
  bool hsSet = false;
  bool hsFromClient = false;
  uint8_t hsHead[4] = {};
  uint8_t hsHeadLen = 0;
  std::vector<uint8_t> hsBuf;
  uint32_t hsSkip = 0;  // bytes of an oversize message still to pass over

  std::vector<certFact> certs;  // the server's first readable certificate
  int certTries = 0;
  int dhBits = 0;
  bool ech = false;
  bool sawCert = false;

  tlsDir dirs[2];  // client to server, server to client
};

// Whether bytes start like a TLS record: a content type of 20 to 23, a
// version from SSL 3.0 to TLS 1.3, and, when the header is complete, a
// length a record can have.
bool looksLikeRecord(util::Bytes b);

// Reads in-order bytes of one direction of a connection through the record
// layer of d: completes a carried record, reads whole records, carries an
// incomplete handshake record to the next call and passes over the rest of
// other records by length.  Bytes that do not continue a record stream leave
// d out of step until a call starts with a record.
void parseTLSRecords(util::Bytes payload, tlsConn& c, bool fromClient, util::Time ts, tlsDir& d, tlsBudget& b);
// Feeds the body of one plaintext handshake record to the message layer.
void flushHS(util::Bytes body, tlsConn& c, bool fromClient, util::Time ts, tlsBudget& b);
// Forgets a carried record.
void dropCarry(tlsDir& d, tlsBudget& b);
// Bytes of one direction were lost: the carried record and that
// direction's partial handshake message can no longer be completed, and
// the stream waits for a record boundary.
void loseBytes(tlsConn& c, bool fromClient, tlsDir& d, tlsBudget& b);
// Starts the direction afresh (a new SYN on the same addresses and ports).
void restartDir(tlsDir& d, tlsBudget& b);
// Frees the buffers of a connection.
void releaseConn(tlsConn& c, tlsBudget& b);

// Cipher suites whose ServerKeyExchange starts with a Diffie-Hellman prime
// (DHE and DH_anon key exchange).
bool dhPrimeSuite(uint16_t suite);

}  // namespace tarnwick::analyze
