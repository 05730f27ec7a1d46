// Writes the second capture point of a comparison benchmark: a copy of a
// little-endian microsecond pcap (what gen_capture writes) whose clock is
// 3 s ahead, one routed hop further on (IPv4 TTL one lower), with every
// 1000th packet lost and every 997th held up by 20 ms.
//
//   derive_capture IN.pcap OUT.pcap

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: derive_capture IN.pcap OUT.pcap\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  static char inBuf[1 << 20], outBuf[1 << 20];
  std::setvbuf(in, inBuf, _IOFBF, sizeof inBuf);
  std::setvbuf(out, outBuf, _IOFBF, sizeof outBuf);
  uint8_t global[24];
  if (std::fread(global, 1, sizeof global, in) != sizeof global || global[0] != 0xd4 || global[1] != 0xc3) {
    std::fprintf(stderr, "%s: not a little-endian microsecond pcap\n", argv[1]);
    return 1;
  }
  std::fwrite(global, 1, sizeof global, out);
  std::vector<uint8_t> data(1 << 18);
  uint64_t n = 0;
  uint32_t hdr[4];
  while (std::fread(hdr, 1, sizeof hdr, in) == sizeof hdr) {
    if (hdr[2] > data.size() || std::fread(data.data(), 1, hdr[2], in) != hdr[2]) {
      std::fprintf(stderr, "%s: cut record\n", argv[1]);
      return 1;
    }
    n++;
    if (n % 1000 == 0) continue;
    uint64_t us = uint64_t(hdr[0]) * 1000000 + hdr[1] + 3000000;
    if (n % 997 == 0) us += 20000;
    hdr[0] = uint32_t(us / 1000000);
    hdr[1] = uint32_t(us % 1000000);
    // Ethernet, optionally one 802.1Q tag, then IPv4: lower the TTL.
    size_t ip = 14;
    if (hdr[2] >= 18 && data[12] == 0x81 && data[13] == 0x00) ip = 18;
    if (hdr[2] >= ip + 20 && data[ip - 2] == 0x08 && data[ip - 1] == 0x00 && data[ip + 8] > 1) data[ip + 8]--;
    std::fwrite(hdr, 1, sizeof hdr, out);
    std::fwrite(data.data(), 1, hdr[2], out);
  }
  bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    std::perror(argv[2]);
    return 1;
  }
  std::fclose(in);
  return 0;
}
