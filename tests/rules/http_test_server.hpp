/*
 * Serves canned answers to one client at a time from a background thread that the constructor
 * starts and the destructor joins. A test registers answers with Set, fetches from URL and then
 * looks at Requests. The test's thread and the server's thread share answers_ and requests_ under
 * mu_, and stop_ tells the server to finish. Each connection carries one request and is closed
 * after the answer.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: one thread, one
// connection at a time, canned answers per path, and a record of every
// request it saw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class HTTPTestServer {
 public:
  struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    // Waits this long before answering (a server that hangs).
    std::chrono::milliseconds delay{0};
  };
  struct Request {
    std::string method;
    std::string path;
    // Header lines as sent, "Name: value".
    std::vector<std::string> headers;

    // Compares names without regard to case and returns the first match, with the spaces before
    // the value removed. A missing header and one with an empty value both give an empty string.
    std::string Header(std::string_view name) const {
      for (const auto& h : headers) {
        size_t colon = h.find(':');
        if (colon == std::string::npos || colon != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < colon && same; i++) same = std::tolower(h[i]) == std::tolower(name[i]);
        if (!same) continue;
        size_t v = h.find_first_not_of(' ', colon + 1);
        return v == std::string::npos ? std::string() : h.substr(v);
      }
      return {};
    }
  };

  HTTPTestServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so tests can run side by side. getsockname then
    // reads back which one it was.
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
      throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, in the constructor's body, when the socket is listening and the members
    // declared after thread_ already exist.
    thread_ = std::thread([this] { serve(); });
  }
  // The socket is closed only after the join, since the thread may still be polling it. The wait
  // is short because the loops in serve() and handle() look at stop_ regularly.
  ~HTTPTestServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  HTTPTestServer(const HTTPTestServer&) = delete;
  HTTPTestServer& operator=(const HTTPTestServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string URL(std::string_view path) const { return Base() + std::string(path); }

  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  void Set(const std::string& path, std::string body) { Set(path, Answer{200, "OK", std::move(body)}); }

  // Returns a copy, so the caller can read it while the server goes on recording.
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // A loopback URL on which nothing listens: connections are refused.
  static std::string RefusingBase() {
    // Binds a port to learn a free number, never listens on it and closes it again.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_ even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string in;
    char buf[4096];
    // Reads up to the blank line that ends the headers, or stops at 64 KiB. A request body is not
    // waited for.
    while (in.find("\r\n\r\n") == std::string::npos && in.size() < (1 << 16)) {
      pollfd p{c, POLLIN, 0};
      // A client that sends nothing for two seconds is dropped without an answer and without being
      // recorded.
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    Request r;
    std::vector<std::string> lines;
    // Splits at line ends and stops at the blank line, where end equals pos.
    for (size_t pos = 0, end; (end = in.find("\r\n", pos)) != std::string::npos && end != pos; pos = end + 2)
      lines.push_back(in.substr(pos, end - pos));
    if (lines.empty()) return;
    size_t sp1 = lines[0].find(' '), sp2 = lines[0].rfind(' ');
    r.method = lines[0].substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives "/a". With a single space there
    // is no version, and the rest of the line is the path.
    r.path = sp1 == sp2 ? lines[0].substr(sp1 + 1) : lines[0].substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers.assign(lines.begin() + 1, lines.end());

    Answer a{404, "Not Found", "not here\n"};
    {
      // The request is recorded before the answer goes out, so a client that has its answer can
      // already find it in Requests. The answer is copied, so the lock is not held during the
      // delay.
      std::lock_guard lock(mu_);
      requests_.push_back(r);
      if (auto it = answers_.find(r.path); it != answers_.end()) a = it->second;
    }
    // Waits in steps of 20 ms, so that a long delay does not hold up the destructor.
    for (auto waited = std::chrono::milliseconds(0); waited < a.delay && !stop_; waited += std::chrono::milliseconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop_) return;
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
    // The client may hang up early (a body over its limit); that is fine.
    for (size_t done = 0; done < out.size();) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return instead of a SIGPIPE that would end the test program.
      ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const Requests can lock it.
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
};

}  // namespace tarnwick::testing
