/*
 * Supplies four small registry texts that mix usable rows with rows the reader has to skip or
 * tidy. Counts, names and prefixes expected by the mac tests come straight from them, so a changed
 * row needs a changed expectation.
 */
#pragma once

// Small registry files shaped like the IEEE Registration Authority's CSV
// downloads: a header row, quoted fields with commas and line breaks inside.

#include <string>

namespace tarnwick::testing {

// Seven prefixes survive: 00E04C comes twice and the later name wins, and the spaces around
// 08-00-27 and its name are trimmed.
inline const std::string kMALCSV =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-L,001B63,Apple Inc.,1 Infinite Loop Cupertino CA US 95014\r\n"
    "MA-L,00000C,\"Cisco Systems, Inc\",\"170 WEST TASMAN DRIVE\r\nSan Jose CA US 95134 \"\r\n"
    "MA-L,0050C2,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554\r\n"
    "MA-L,001BC5,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554\r\n"
    "MA-L,ACDE48,Private,\r\n"
    "MA-L, 08-00-27 ,  PCS Systemtechnik GmbH ,Some Street 1\r\n"
    "MA-L,00E04C,Old Name Corp,first row\r\n"
    "MA-L,00E04C,REALTEK SEMICONDUCTOR CORP.,a later row replaces it\r\n"
    "MA-L,ZZZZZZ,Not Hexadecimal Ltd,\r\n"
    "MA-L,00112,Five Digits Ltd,\r\n"
    "MA-L,00112233,Eight Digits Ltd,\r\n"
    "short,row\r\n"
    "\r\n";

inline const std::string kMAMCSV =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "MA-M,001BC50,Medium Block Ltd,\"Unit 5, \"\"The Yard\"\"\"\n";

// The owner "private" is recognised in lower case as well.
inline const std::string kMASCSV =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "MA-S,0050C2123,Small Block GmbH,Berlin DE\n"
    "MA-S,70B3D5FFF,private,\n";

inline const std::string kCIDCSV =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "CID,0A1B2C,Company ID Holder,Somewhere\n"
    "CID,XYZ,Broken,\n";

}  // namespace tarnwick::testing
