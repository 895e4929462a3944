#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cstdlib>
#include <limits>

#include "patcher/platform/sha256.h"

namespace quillmere {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// CNG fails here only when it cannot allocate; there is no way to go on.
void check(NTSTATUS status) {
  if (status < 0) std::abort();
}

BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    return handle;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  check(BCryptCreateHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() { BCryptDestroyHash(state_->hash); }

void Sha256::update(std::span<const uint8_t> data) {
  constexpr size_t maxChunk = std::numeric_limits<ULONG>::max();
  while (!data.empty()) {
    const size_t n = data.size() < maxChunk ? data.size() : maxChunk;
    check(BCryptHashData(state_->hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(n), 0));
    data = data.subspan(n);
  }
}

Digest Sha256::finish() {
  Digest digest{};
  check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  return digest;
}

}  // namespace quillmere
