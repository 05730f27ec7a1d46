#include "analyze/l2control.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/packet_builder.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Hex;

util::Bytes bytes(const std::vector<uint8_t>& b) { return b; }

TEST(L2Control, LLDPPortVLAN) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tlvs;
    std::optional<uint16_t> want;
  } cases[] = {
      {"port vlan", Hex("fe06 0080c2 01 0064 0000"), 100},
      {"the last of two", Hex("fe06 0080c2 01 0064 fe06 0080c2 01 00c8 0000"), 200},
      {"after other tlvs", Hex("0207 04 020000000001 0403 05 6531 fe06 0080c2 01 0010"), 16},
      {"other subtype", Hex("fe06 0080c2 02 0064"), std::nullopt},
      {"other oui", Hex("fe06 00120f 01 0064"), std::nullopt},
      {"too short for the vlan", Hex("fe04 0080c2 01"), std::nullopt},
      {"end tlv stops the walk", Hex("0000 fe06 0080c2 01 0064"), std::nullopt},
      {"length past the data keeps what came before", Hex("fe06 0080c2 01 0064 fe7f 00"), 100},
      {"one byte", Hex("fe"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lldpPortVLAN(bytes(c.tlvs)), c.want) << c.name;
}

TEST(L2Control, CDPNativeVLAN) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    std::optional<uint16_t> want;
  } cases[] = {
      {"native vlan", Hex("02b4 0000 000a 0006 0014"), 20},
      {"after the device id", Hex("02b4 0000 0001 0007 535731 000a 0006 0015"), 21},
      {"length below four stops", Hex("02b4 0000 0001 0002 000a 0006 0014"), std::nullopt},
      {"length past the data", Hex("02b4 0000 000a 0009 0014"), std::nullopt},
      {"tlv too short for a vlan", Hex("02b4 0000 000a 0005 00"), std::nullopt},
      {"header only", Hex("02b4 0000"), std::nullopt},
      {"shorter than the header", Hex("02"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cdpNativeVLAN(bytes(c.message)), c.want) << c.name;
}

TEST(L2Control, CiscoSNAPAndDHCPRelay) {
  EXPECT_EQ(ciscoSNAPOf(bytes(Hex("aaaa03 00000c 2000"))), ciscoSNAP::cdp);
  EXPECT_EQ(ciscoSNAPOf(bytes(Hex("aaaa03 00000c 2004 01"))), ciscoSNAP::dtp);
  EXPECT_EQ(ciscoSNAPOf(bytes(Hex("aaaa03 00000c 0102"))), ciscoSNAP::none);
  EXPECT_EQ(ciscoSNAPOf(bytes(Hex("aaaa03 000000 2000"))), ciscoSNAP::none);
  EXPECT_EQ(ciscoSNAPOf(bytes(Hex("aaaa03 00000c 20"))), ciscoSNAP::none);

  std::vector<uint8_t> bootp(240, 0);
  EXPECT_FALSE(dhcpRelayed(bytes(bootp)));
  bootp[27] = 1;  // giaddr 0.0.0.1
  EXPECT_TRUE(dhcpRelayed(bytes(bootp)));
  EXPECT_FALSE(dhcpRelayed(util::Bytes(bootp).first(27)));
  EXPECT_TRUE(dhcpRelayed(util::Bytes(bootp).first(28)));
}

}  // namespace
}  // namespace tarnwick::analyze
