# Build settings for reference data: the keys that verify signed data and the
# hosts that updates are downloaded from.  Only public keys belong here; the
# private key that signs the built-in rule pack is kept outside the tree.

set(TARNWICK_RULES_KEY_1 "5b220df07b0e08c22a8a54e85e4d9510c554780227279505e0a3493fff89d074" CACHE STRING
  "Ed25519 public key (64 hex digits) that verifies rule packs; tried first")
set(TARNWICK_RULES_KEY_2 "c8f040328654ef08403cf18008a8e98c18f9c13d7ef5e66b61e77ac3a1105429" CACHE STRING
  "Ed25519 public key (64 hex digits) that verifies rule packs; tried second")
set(TARNWICK_RULES_BUILTIN_PACK "${PROJECT_SOURCE_DIR}/data/rules/builtin.trp" CACHE FILEPATH
  "Signed rule pack compiled into the program; it must verify with one of the rule pack keys")
set(TARNWICK_PORTAL_VERIFY_KEY "" CACHE STRING
  "Ed25519 public key (64 hex digits) that verifies report portal signatures; empty: none configured")

set(TARNWICK_RULES_BASE_URL "https://downloads.heronvale.example" CACHE STRING
  "Base URL of the rule pack download endpoint (https; plain http only for a loopback host)")
set(TARNWICK_IEEE_BASE_URL "https://standards-oui.ieee.org" CACHE STRING
  "Base URL of the IEEE Registration Authority's registry files")

foreach(key TARNWICK_RULES_KEY_1 TARNWICK_RULES_KEY_2)
  string(LENGTH "${${key}}" len)
  if(NOT len EQUAL 64 OR NOT "${${key}}" MATCHES "^[0-9A-Fa-f]+$")
    message(WARNING "${key} is not 64 hexadecimal digits; the program will stop when it needs the key")
  endif()
endforeach()
