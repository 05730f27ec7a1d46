# Build settings for reference data: the keys that verify signed data and the
# hosts that updates are downloaded from.  Only public keys belong here; the
# private key that signs the built-in rule pack is kept outside the tree.

set(TARNWICK_RULES_KEY_1 "56a29a867878f66d6626b0264b4526d5293c64d233d746d9e3107d1cc9d5fc46" CACHE STRING
  "Ed25519 public key (64 hex digits) that verifies rule packs; tried first")
set(TARNWICK_RULES_KEY_2 "fbab9c419e4f7e0e9f4ff3fcf2d48ffb5ef811e543b4afaab1b8d27d73c0c983" CACHE STRING
  "Ed25519 public key (64 hex digits) that verifies rule packs; tried second")
set(TARNWICK_RULES_BUILTIN_PACK "${PROJECT_SOURCE_DIR}/data/rules/builtin.trp" CACHE FILEPATH
  "Signed rule pack compiled into the program; it must verify with one of the rule pack keys")
set(TARNWICK_PORTAL_VERIFY_KEY "" CACHE STRING
  "Ed25519 public key (64 hex digits) that verifies report portal signatures; empty: none configured")

set(TARNWICK_RULES_BASE_URL "https://downloads.heronvale.example" CACHE STRING
  "Base URL of the rule pack download endpoint (https; plain http only for a loopback host)")
set(TARNWICK_IEEE_BASE_URL "https://standards-oui.ieee.org" CACHE STRING
  "Base URL of the IEEE Registration Authority's registry files")
set(TARNWICK_IEEE_DATA_DIR "/usr/share/ieee-data" CACHE PATH
  "Folder of the system's copy of the IEEE registry CSV files (Debian's ieee-data), used while no vendor cache exists; empty: none")

foreach(key TARNWICK_RULES_KEY_1 TARNWICK_RULES_KEY_2)
  string(LENGTH "${${key}}" len)
  if(NOT len EQUAL 64 OR NOT "${${key}}" MATCHES "^[0-9A-Fa-f]+$")
    message(WARNING "${key} is not 64 hexadecimal digits; the program will stop when it needs the key")
  endif()
endforeach()
string(LENGTH "${TARNWICK_PORTAL_VERIFY_KEY}" len)
if(NOT len EQUAL 0 AND (NOT len EQUAL 64 OR NOT TARNWICK_PORTAL_VERIFY_KEY MATCHES "^[0-9A-Fa-f]+$"))
  message(WARNING "TARNWICK_PORTAL_VERIFY_KEY is not 64 hexadecimal digits; portal signatures will not be checked")
endif()
