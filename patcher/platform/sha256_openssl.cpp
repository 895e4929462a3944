#include <openssl/evp.h>

#include <new>

#include "patcher/platform/sha256.h"

namespace quillmere {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

// libcrypto fails here only when it cannot allocate: told as any other allocation that
// fails, so that a program that catches std::bad_alloc says so in Spanish.
static void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(std::span<const uint8_t> data) {
  check(EVP_DigestUpdate(state_->context, data.data(), data.size()));
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(state_->context, digest.data(), &length));
  return digest;
}

}  // namespace quillmere
