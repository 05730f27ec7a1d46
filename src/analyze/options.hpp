#pragma once

#include <map>
#include <string>
#include <vector>

#include "policy/policy.hpp"
#include "util/io.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

// The rule pack as the analysis reads it: its version, its creation date
// (parsed, and as written) and its tables.  The rules package fills it from
// a verified pack.
struct Pack {
  std::string Version;
  util::Time Created;       // midnight UTC of the creation date; zero when unknown
  std::string CreatedText;  // the creation date as written in the pack
  std::map<std::string, std::string> Tables;
};

// The options of one analysis run.
struct Options {
  std::vector<std::string> Paths;  // capture files, analysed in this order
  util::Opener Opener;             // opens one file; empty opens it from disk
  std::vector<std::string> Modules;  // module ids; empty means every module of this build
  std::vector<std::string> Skip;     // module ids turned off
  policy::Policy Policy;             // empty without a policy file
  bool Redact = true;                // placeholders instead of addresses
  int MaxFindings = 200;             // below 1 means 200
  std::string Decap;                 // "vxlan", "geneve" or empty
  std::vector<std::string> VLANs;    // VLAN labels to keep; empty keeps every frame
  std::string SeqField = "auto";     // UDP sequence field choice
  Pack Rules;                        // the rule pack in use
  std::string RulesNotice;           // notice for the document's rules block
  util::Time Now;                    // reference time for rule staleness; zero means now
  // The process ends soon after this run: its tables are left for the exit
  // to reclaim instead of being taken apart one entry at a time.
  bool LeaveTablesAtExit = false;
};

}  // namespace tarnwick::analyze
