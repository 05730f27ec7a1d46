#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analyze/options.hpp"
#include "util/io.hpp"

namespace tarnwick::analyze {

// Options that read the named captures, given as (name, bytes), from
// memory in the order given; any other name fails to open.
inline Options memoryCaptures(std::vector<std::pair<std::string, std::string>> files) {
  Options o;
  auto table = std::make_shared<std::map<std::string, std::string>>();
  for (auto& [name, bytes] : files) {
    o.Paths.push_back(name);
    (*table)[name] = std::move(bytes);
  }
  o.Opener = [table](const std::string& path) -> Result<util::StreamPtr> {
    auto it = table->find(path);
    if (it == table->end()) return Fail("open " + path + ": no such file or directory");
    return util::MemoryStream(it->second);
  };
  return o;
}

}  // namespace tarnwick::analyze
