/*
 * Checks the hashing, key derivation, decryption, signature and text encoding helpers, mostly
 * against published test vectors. Inputs are written as hex, turned into bytes by unhex, and
 * passed either as strings or as byte views made by u8; digests are compared as lower-case hex.
 * Where an operation can refuse its input, the cases also feed it wrong sizes or altered bytes and
 * expect an empty result or false. Random data is used only for round trips, where no fixed answer
 * is needed.
 */
#include "util/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::util {
namespace {

// Bad hex marks the test as failed and yields an empty string, so the test goes on instead of
// throwing on an empty result.
std::string unhex(std::string_view h) {
  auto r = HexDecode(h);
  EXPECT_TRUE(r.has_value()) << h;
  return r.value_or("");
}

// The view does not own its bytes, so the string must outlive it; the callers here pass named
// strings, not temporaries.
std::span<const uint8_t> u8(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(CryptoTest, SHA256KnownVectors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexEncode(SHA256(c.in)), c.want) << c.in;
    // The same digest fed in uneven pieces.
    SHA256Stream s;
    // Seven does not divide the 64-byte block of SHA-256, so the stream must buffer partial input.
    // The 56-byte message gives eight pieces, "abc" a single short one, and the empty input no
    // Update at all. That 56-byte message also leaves no room for the padding and length in its
    // first block, which forces a second.
    for (size_t i = 0; i < c.in.size(); i += 7) s.Update(std::string_view(c.in).substr(i, 7));
    EXPECT_EQ(HexEncode(s.Final()), c.want) << c.in;
  }
}

TEST(CryptoTest, SHA256StreamRestartsAfterFinal) {
  SHA256Stream s;
  // If Final left this input behind, the second digest would cover "junkabc" and miss the known
  // value for "abc".
  s.Update(std::string_view("junk"));
  (void)s.Final();
  std::string abc = "abc";
  s.Update(u8(abc));
  EXPECT_EQ(HexEncode(s.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoTest, HMACSHA256RFC4231) {
  EXPECT_EQ(HexEncode(HMACSHA256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HexEncode(HMACSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, HKDFRFC5869) {
  // Test case 1.
  std::string ikm(22, '\x0b');
  // The salt is the first argument and the input key the second; swapping them gives another key.
  std::string prk = HKDFExtract(unhex("000102030405060708090a0b0c"), ikm);
  EXPECT_EQ(HexEncode(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes exceed one 32-byte HMAC output, so the expansion has to chain a second block and keep
  // only 10 bytes of it.
  EXPECT_EQ(HexEncode(HKDFExpand(prk, unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: empty salt and info.
  prk = HKDFExtract("", ikm);
  EXPECT_EQ(HexEncode(prk), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  EXPECT_EQ(HexEncode(HKDFExpand(prk, "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(CryptoTest, AES128BlockFIPS197) {
  std::string key = unhex("000102030405060708090a0b0c0d0e0f");
  std::string pt = unhex("00112233445566778899aabbccddeeff");
  auto ct = AES128Block(u8(key), u8(pt));
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(HexEncode(std::span<const uint8_t>(*ct)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  // A 15-byte block, and below an 8-byte key, are refused rather than padded.
  EXPECT_FALSE(AES128Block(u8(key), u8(key).first(15)).has_value());
  EXPECT_FALSE(AES128Block(u8(pt).first(8), u8(pt)).has_value());
}

TEST(CryptoTest, AES128GCMOpenVectors) {
  // Test cases 2 and 4 of the original GCM paper (McGrew and Viega).
  {
    std::string key(16, '\0'), iv(12, '\0');
    // The sealed form is the ciphertext followed by a 16-byte tag: 32 bytes here, which open to 16
    // bytes of plaintext.
    std::string sealed = unhex("0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
    auto pt = AES128GCMOpen(u8(key), u8(iv), u8(sealed), {});
    ASSERT_TRUE(pt.has_value()) << pt.error().message;
    EXPECT_EQ(*pt, std::string(16, '\0'));
  }
  std::string key = unhex("feffe9928665731c6d6a8f9467308308");
  std::string iv = unhex("cafebabefacedbaddecaf888");
  std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // The ciphertext is 60 bytes, three whole blocks and 12 bytes more, so this case covers a
  // partial last block as well as associated data. The last literal is the tag.
  std::string sealed = unhex(
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
      "973d58e091"
      "5bc94fbc3221a5db94fae95ae7121a47");
  auto pt = AES128GCMOpen(u8(key), u8(iv), u8(sealed), u8(aad));
  ASSERT_TRUE(pt.has_value()) << pt.error().message;
  EXPECT_EQ(HexEncode(*pt),
            "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa"
            "0de657ba637b39");

  // Any changed byte of ciphertext, tag or associated data fails the open.
  std::string bad = sealed;
  // Byte 3 lies in the ciphertext, while the last byte, changed next, belongs to the tag.
  bad[3] ^= 1;
  EXPECT_FALSE(AES128GCMOpen(u8(key), u8(iv), u8(bad), u8(aad)).has_value());
  bad = sealed;
  bad.back() ^= 0x80;
  EXPECT_FALSE(AES128GCMOpen(u8(key), u8(iv), u8(bad), u8(aad)).has_value());
  std::string badAad = aad;
  badAad[0] ^= 1;
  EXPECT_FALSE(AES128GCMOpen(u8(key), u8(iv), u8(sealed), u8(badAad)).has_value());
  // 15 bytes are too few to hold even the tag, so this must fail before any ciphertext length is
  // worked out by subtraction.
  EXPECT_FALSE(AES128GCMOpen(u8(key), u8(iv), u8(sealed).first(15), u8(aad)).has_value());
}

TEST(CryptoTest, Ed25519RFC8032Test1) {
  std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = Ed25519PublicFromSeed(seed);
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(HexEncode(*pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signatures are deterministic, so signing can be compared with a fixed value; the
  // message here is empty.
  auto sig = Ed25519Sign(seed, "");
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(HexEncode(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
            "be24655141438e7a100b");
  EXPECT_TRUE(Ed25519Verify(*pub, "", *sig));
  EXPECT_FALSE(Ed25519Verify(*pub, "x", *sig));
  std::string badSig = *sig;
  badSig[10] ^= 4;
  EXPECT_FALSE(Ed25519Verify(*pub, "", badSig));
  // A key or signature one byte short makes Ed25519Verify return false, and a seed of 31 or 33
  // bytes gives no result.
  EXPECT_FALSE(Ed25519Verify(pub->substr(1), "", *sig));
  EXPECT_FALSE(Ed25519Verify(*pub, "", sig->substr(1)));
  EXPECT_FALSE(Ed25519PublicFromSeed(seed.substr(1)).has_value());
  EXPECT_FALSE(Ed25519Sign(seed + "x", "m").has_value());
}

TEST(CryptoTest, Ed25519RoundTripWithRandomSeed) {
  std::string seed = RandomBytes(32);
  ASSERT_EQ(seed.size(), 32u);
  // Two 32-byte draws match by chance about once in 2^256, so equality would mean that the
  // generator repeats itself.
  EXPECT_NE(seed, RandomBytes(32));
  auto pub = Ed25519PublicFromSeed(seed);
  auto sig = Ed25519Sign(seed, "payload bytes");
  ASSERT_TRUE(pub && sig);
  EXPECT_TRUE(Ed25519Verify(*pub, "payload bytes", *sig));
  // The signature is valid, so only the unrelated key can make this check fail.
  auto otherPub = Ed25519PublicFromSeed(RandomBytes(32));
  EXPECT_FALSE(Ed25519Verify(*otherPub, "payload bytes", *sig));
}

TEST(CryptoTest, HexRoundTripAndErrors) {
  std::string all;
  // Covers every byte value, including zero and those from 0x80 up, which are negative where char
  // is signed.
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  EXPECT_EQ(*HexDecode(HexEncode(all)), all);
  EXPECT_EQ(*HexDecode("ABcd"), "\xab\xcd");
  // An odd number of digits is an error, not a half byte to be filled in.
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
}

TEST(CryptoTest, Base64RFC4648) {
  // The lengths 0 to 6 cover each remainder modulo 3, hence no, one and two padding signs.
  std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                 {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                 {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, enc] : cases) {
    EXPECT_EQ(Base64Encode(plain), enc);
    auto dec = Base64Decode(enc);
    ASSERT_TRUE(dec.has_value()) << enc;
    EXPECT_EQ(*dec, plain);
  }
  // 100 bytes are 33 groups of three plus one byte, so the text ends in two padding signs.
  std::string bin = RandomBytes(100);
  EXPECT_EQ(*Base64Decode(Base64Encode(bin)), bin);
  // "Zh==" has the right shape but is refused for its spare bits: 'h' is 33, binary 100001, and
  // its low four bits must be zero, as in "Zg==". The others have missing, excess or misplaced
  // padding, or a character outside the alphabet.
  for (std::string bad : {"Zg=", "Zm9v!A==", "Z===", "Zh==", "Zm=v", "=Zm9"})
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
}

TEST(CryptoTest, CRC32IEEE) {
  std::string check = "123456789";
  EXPECT_EQ(CRC32(u8(check)), 0xCBF43926u);
  // An empty input leaves the starting value of 0 unchanged.
  EXPECT_EQ(CRC32({}), 0u);
  // Continuing a running value equals one pass over the whole.
  EXPECT_EQ(CRC32(u8(check).subspan(4), CRC32(u8(check).first(4))), 0xCBF43926u);
}

}  // namespace
}  // namespace tarnwick::util
