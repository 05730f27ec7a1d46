// The whole analysis over arbitrary capture bytes: the accumulator, the
// credential scan, every module present in this build, document assembly,
// the scrub and the three output forms.

#include <cstdint>
#include <string>

#include "analyze/engine.hpp"
#include "analyze/textfmt.hpp"
#include "report/html.hpp"
#include "report/json.hpp"
#include "util/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Each input runs twice; which tunnels are taken apart varies with it.
  const char* const decaps[] = {"vxlan", "geneve", "erspan", "gre"};
  for (bool redact : {true, false}) {
    analyze::Options o;
    o.Paths = {"fuzz.pcap"};
    o.Opener = [&](const std::string&) -> Result<util::StreamPtr> { return util::MemoryStream(bytes); };
    o.Redact = redact;
    o.MaxFindings = 5;
    o.Decap = decaps[(redact ? 0 : 1) + 2 * (size & 1)];
    o.Now = util::Time::Unix(1790000000);
    auto doc = analyze::Run(o);
    if (!doc) continue;
    (void)report::JSONBytes(false, *doc);
    (void)report::JSONBytes(true, *doc);
    (void)report::HTML(*doc);
    (void)analyze::renderText(redact, "", 40, redact, !redact, *doc);
  }
  return 0;
}
