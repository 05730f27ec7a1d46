/*
 * Turns the certificate list of a handshake message into the facts of one certificate: parseCerts
 * walks the entries and certFactOf judges each until one parses.
 */
#include "analyze/modules/tls/certificate.hpp"

#include "util/x509.hpp"

namespace tarnwick::analyze {

bool certFactOf(util::Bytes der, util::Time at, certFact& out) {
  auto cert = util::Certificate::Parse(der);
  if (!cert) return false;
  out = {};
  if (!at.IsZero()) {
    util::Time notAfter = cert->NotAfter(), notBefore = cert->NotBefore();
    out.expired = !notAfter.IsZero() && notAfter < at;
    out.notYet = !notBefore.IsZero() && notBefore > at;
  }
  auto sig = cert->Signature();
  out.sha1 = sig == util::Certificate::SignatureHash::sha1;
  out.md5 = sig == util::Certificate::SignatureHash::md5;
  out.bits = cert->RSABits();
  // Other key types report 0 bits, and the lower bound keeps them from counting as short.
  out.short_ = out.bits >= 1 && out.bits <= 2047;
  out.self = cert->SelfIssued();
  return true;
}

std::vector<certFact> parseCerts(util::Bytes body, util::Time at) {
  std::vector<certFact> out;
  if (body.size() < 3) return out;
  util::Cursor c(body);
  uint32_t listLen = 0;
  c.u24(listLen);
  util::Bytes list = c.rest();
  // A stated length beyond the bytes present is ignored, so the entries that did arrive are still
  // read.
  if (listLen <= list.size()) list = list.first(listLen);
  util::Cursor entries(list);
  while (entries.remaining() >= 3) {
    util::Bytes der;
    if (!entries.vec24(der)) break;
    certFact fact;
    if (certFactOf(der, at, fact)) {
      out.push_back(fact);
      break;
    }
  }
  return out;
}

}  // namespace tarnwick::analyze
