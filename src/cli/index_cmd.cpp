/*
 * Builds the index for one capture file and reports the path and packet count; a wrong argument
 * count and a failed build both return 2.
 */
#include "cli/index_cmd.hpp"

#include <ostream>

#include <fmt/format.h>

#include "index/index.hpp"

namespace tarnwick::cli {

int cmdIndex(std::span<const std::string> args, Streams& io) {
  if (args.size() != 1) {
    io.err << "usage: index FILE\n";
    return 2;
  }
  const std::string indexPath = args[0] + std::string(index::kIndexSuffix);
  std::string warning;
  Result<uint64_t> n;
  {
    // The inner block destroys the scope, then the progress object, before anything below is
    // printed.
    auto progress = progressLine(args.first(1));
    util::ProgressScope scope(progress.get());
    n = index::BuildStream(args[0], indexPath, &warning);
  }
  if (!n) {
    io.err << n.error().text() << "\n";
    return 2;
  }
  if (!warning.empty()) io.err << "warning: " << warning << "\n";
  const std::string phrase = *n == 1 ? std::string("1 packet") : fmt::format("{} packets", *n);
  io.out << fmt::format("wrote {} ({})\n", indexPath, phrase);
  return 0;
}

}  // namespace tarnwick::cli
