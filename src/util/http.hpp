#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tarnwick::util {

struct HTTPResponse {
  int status = 0;
  // The status line without the protocol, as "404 Not Found".
  std::string statusText;
  std::string body;
  // The body was longer than the limit and has been cut at it.
  bool cut = false;
};

// Whether a URL may be fetched: the https scheme, or plain http to a loopback
// host (an IPv4 address in 127.0.0.0/8 or the name localhost).
bool FetchAllowed(std::string_view url);

// A GET-only HTTPS client with an overall time-out per request.  Redirects
// are followed, to https only.
class HTTPClient {
 public:
  explicit HTTPClient(Duration timeout) : timeout_(timeout) {}

  // headers are "Name: value" lines.  At most bodyLimit bytes of the body are
  // kept; a longer body is cut and marked.  A URL that FetchAllowed refuses
  // is an error without any connection being made.
  Result<HTTPResponse> Get(const std::string& url, const std::vector<std::string>& headers = {},
                           size_t bodyLimit = SIZE_MAX) const;

  Duration Timeout() const { return timeout_; }

 private:
  Duration timeout_;
};

// Empty when the HTTP client can be used; otherwise why it cannot (the
// library is loaded on first use).
std::string httpUnavailable();

}  // namespace tarnwick::util
