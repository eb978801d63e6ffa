/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, piece by piece with the class or in
 * one call with the free functions. A context starts initialised, takes bytes through update and
 * is reset by finish, so one hasher can serve message after message. A failed OpenSSL call ends
 * the process, so callers have no error to check.
 */
#include "vessamond/base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace vessamond {
namespace {

[[noreturn]] void crypto_failure(const char* what) {
  // OpenSSL only fails here when out of memory or misbuilt; a wrong digest would be worse.
  std::fprintf(stderr, "vessamond: SHA-256 %s failed\n", what);
  std::abort();
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  State() {
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) crypto_failure("context allocation");
    reset();
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  void reset() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) crypto_failure("initialisation");
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  // A moved-from hasher has a null state_: it gets a new context here and begins a new message.
  if (!state_) state_ = std::make_unique<State>();
  if (data.empty()) return;
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) crypto_failure("update");
}

void Sha256::update(std::span<const std::uint8_t> data) {
  update(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Sha256Digest Sha256::finish() {
  if (!state_) state_ = std::make_unique<State>();
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &len) != 1 || len != digest.size()) crypto_failure("finalisation");
  // EVP takes no more data after the final call until the context is initialised again.
  state_->reset();
  return digest;
}

std::string Sha256::finish_hex() {
  const Sha256Digest digest = finish();
  return hex_lower(digest);
}

Sha256Digest sha256(std::string_view data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

std::string sha256_hex(std::string_view data) { return hex_lower(sha256(data)); }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high four bits come first: 0xA5 gives 'a', then '5'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace vessamond
