#include "cli/verify_cmd.hpp"

#include <ostream>

#include "report/verify.hpp"
#include "util/io.hpp"

namespace tarnwick::cli {

int cmdVerify(std::span<const std::string> args, Streams& io) {
  // Without a file there is nothing to check: the same usage error as for
  // too many files.
  if (args.size() != 1) {
    io.err << "usage: verify [REPORT.html]\n";
    return 2;
  }
  auto text = util::ReadFile(args[0]);
  if (!text) {
    io.err << args[0] << ": " << text.error().text() << "\n";
    return 2;
  }
  report::VerifyResult r = report::Verify(*text);
  io.out << r.message << "\n";
  return r.passes ? 0 : 1;
}

}  // namespace tarnwick::cli
