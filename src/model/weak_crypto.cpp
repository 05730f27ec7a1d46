#include <algorithm>

#include "model/document.hpp"

namespace tarnwick::model {

std::vector<std::string> WeakCryptoClients(const std::vector<Finding>& findings) {
  struct client {
    std::string key;
    std::vector<std::string> labels;
  };
  std::vector<client> clients;
  for (const auto& f : findings) {
    if (f.Module != "crypto" || SeverityLevel(f.Severity) < 1) continue;
    // A client is known by one address only: if one finding has its IP and another just its MAC,
    // it gets two lines. Findings with neither share one.
    std::string key = !f.Subject.IP.empty() ? f.Subject.IP : !f.Subject.MAC.empty() ? f.Subject.MAC : "unknown client";
    auto it = std::find_if(clients.begin(), clients.end(), [&](const client& c) { return c.key == key; });
    if (it == clients.end()) {
      clients.push_back({std::move(key), {}});
      // The push may have moved the vector's storage, so the iterator is taken afresh.
      it = clients.end() - 1;
    }
    const std::string& label = f.Type.empty() ? f.Severity : f.Type;
    if (std::find(it->labels.begin(), it->labels.end(), label) == it->labels.end()) it->labels.push_back(label);
  }
  std::vector<std::string> lines;
  lines.reserve(clients.size());
  for (const auto& c : clients) {
    std::string line = c.key + ": ";
    for (size_t i = 0; i < c.labels.size(); i++) {
      if (i) line += ", ";
      line += c.labels[i];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tarnwick::model
