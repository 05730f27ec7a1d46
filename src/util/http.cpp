/*
 * Decides whether a URL may be fetched and runs the GET through libcurl's easy interface. Get
 * parses the URL into a scheme and host, refuses it unless the policy check passes, and only then
 * sets up a curl handle. While the transfer runs, two callbacks fill one shared struct with the
 * body and the latest status line. Once it ends, that line and curl's numeric code become the
 * status text. FetchAllowed applies the same parse and check without a transfer.
 */
#include "util/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "util/strings.hpp"

namespace tarnwick::util {
namespace {

// parseURL lower-cases both fields, and the policy check relies on that because it compares them
// exactly.
struct urlParts {
  std::string scheme;
  std::string host;
};

// Parsed with curl's own parser so that the host we judge is the host curl
// connects to.
bool parseURL(std::string_view url, urlParts& out) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string s(url);
  // With no flags, curl guesses no scheme, so "example.com/x" is refused here and not taken as
  // http.
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return false;
  // curl allocates the string it hands back, so it is copied into dst and released with curl_free.
  auto part = [&](CURLUPart what, std::string& dst) {
    char* v = nullptr;
    if (curl_url_get(u.get(), what, &v, 0) != CURLUE_OK) return false;
    dst = v;
    curl_free(v);
    return true;
  };
  if (!part(CURLUPART_SCHEME, out.scheme) || !part(CURLUPART_HOST, out.host)) return false;
  out.scheme = Lower(out.scheme);
  out.host = Lower(out.host);
  return true;
}

// A dotted-quad IPv4 address whose first octet is 127.  A name that merely
// begins with "127." (127.example.net) is not loopback.
bool loopbackIPv4(std::string_view h) {
  auto parts = Split(h, ".");
  if (parts.size() != 4) return false;
  for (size_t i = 0; i < 4; i++) {
    const std::string& p = parts[i];
    if (p.empty() || p.size() > 3) return false;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size() || v > 255) return false;
    if (i == 0 && v != 127) return false;
  }
  return true;
}

bool loopbackHost(std::string_view host) { return host == "localhost" || loopbackIPv4(host); }

bool allowed(const urlParts& p) { return p.scheme == "https" || (p.scheme == "http" && loopbackHost(p.host)); }

// call_once lets several threads make their first request at the same time while curl's global
// state is set up just once.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

struct transfer {
  HTTPResponse resp;
  size_t limit = 0;
  std::string statusLine;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  size_t len = size * n;
  // This cannot wrap, since no more than room bytes are ever appended. With a limit of 10 and 8
  // bytes held, a chunk of 5 adds 2 and marks the cut; a chunk of exactly 2 fits and leaves cut
  // unset.
  size_t room = t->limit - t->resp.body.size();
  if (len > room) {
    t->resp.body.append(data, room);
    t->resp.cut = true;
    return 0;  // stops the transfer; reported as a write error and recognised by cut
  }
  t->resp.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  std::string_view line(data, size * n);
  // Every response in a redirect chain (and any 1xx) starts with a status
  // line; the last one is the answer.
  if (HasPrefix(line, "HTTP/")) t->statusLine = std::string(TrimSpace(line));
  // curl aborts the transfer if fewer bytes than it passed are reported, so ignored header lines
  // count as taken too.
  return size * n;
}

// The number comes from status and only the reason from the line. A status without a reason there
// or in the table gives the bare number, such as "299".
std::string statusText(int status, std::string_view line) {
  // "HTTP/1.1 404 Not Found" -> "404 Not Found"; HTTP/2 has no reason phrase.
  std::string reason;
  size_t sp = line.find(' ');
  if (sp != std::string_view::npos) {
    std::string_view rest = line.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    if (sp2 != std::string_view::npos) reason = std::string(TrimSpace(rest.substr(sp2 + 1)));
  }
  if (reason.empty()) reason = reasonPhrase(status);
  std::string out = std::to_string(status);
  if (!reason.empty()) out += " " + reason;
  return out;
}

}  // namespace

bool FetchAllowed(std::string_view url) {
  urlParts p;
  return parseURL(url, p) && allowed(p);
}

Result<HTTPResponse> HTTPClient::Get(const std::string& url, const std::vector<std::string>& headers,
                                     size_t bodyLimit) const {
  std::string prefix = "Get " + Quote(url) + ": ";
  // This comes before the first curl call, including those in parseURL.
  if (auto why = httpUnavailable(); !why.empty()) return Fail(prefix + why);
  urlParts parts;
  if (!parseURL(url, parts)) return Fail(prefix + "invalid URL");
  if (!allowed(parts)) return Fail(prefix + "only https URLs are fetched");
  bool https = parts.scheme == "https";

  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail(prefix + "cannot start the HTTP client");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  for (const auto& h : headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) return Fail(prefix + "out of memory");
    // For a non-empty list, next is the same head that list already owns, so it is released first;
    // reset alone would free the list just extended. If the append fails, list still owns the old
    // nodes and frees them.
    list.release();
    list.reset(next);
  }

  transfer t;
  t.limit = bodyLimit;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  long timeoutMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for time-outs, which is unsafe in a threaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // A time-out of 0 ms or less leaves the option unset, and curl then puts no overall limit on the
  // request.
  if (timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A loopback address is never sent through a proxy.
  if (!https) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // A write error with cut set is onBody stopping at the limit, so it counts as success with a
  // shortened body. HTTP error codes are not failures here either: a 404 is returned as a
  // response.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.resp.cut)) {
    std::string why = errbuf[0] ? std::string(TrimSpace(errbuf)) : curl_easy_strerror(rc);
    return Fail(prefix + why);
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  t.resp.status = static_cast<int>(code);
  t.resp.statusText = statusText(t.resp.status, t.statusLine);
  return std::move(t.resp);
}

}  // namespace tarnwick::util
