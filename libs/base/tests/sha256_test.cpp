/*
 * Checks SHA-256 and Base64 against known outputs, with the hash taken both in one call and piece
 * by piece. The Base64 test also encodes the raw bytes of a digest, not its hex text.
 */
#include "vessamond/base/sha256.hpp"

#include <gtest/gtest.h>

#include "vessamond/base/base64.hpp"

namespace vessamond {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), kEmpty);
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The explicit length keeps the NUL as one byte of input; read as a C string it would be empty.
  EXPECT_EQ(sha256_hex(std::string_view("\0", 1)), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(Sha256, IncrementalMatchesOneShotAndStartsOverAfterFinish) {
  Sha256 hasher;
  hasher.update("a");
  hasher.update("");
  hasher.update("bc");
  EXPECT_EQ(hasher.finish_hex(), kAbc);
  // finish_hex has reset the hasher, so finishing again without an update gives the digest of no
  // input.
  EXPECT_EQ(hasher.finish_hex(), kEmpty);

  Sha256 moved = std::move(hasher);
  moved.update(std::string_view("abc"));
  EXPECT_EQ(hex_lower(moved.finish()), kAbc);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(std::string_view(in)), out);
  const Sha256Digest d = sha256("abc");
  // 32 bytes are ten groups of three and two left over: 40 characters, then four ending in one
  // "=".
  EXPECT_EQ(base64_encode(d), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
}  // namespace vessamond
