// SHA-256 from the system's implementation (CNG on Windows, libcrypto elsewhere), fed
// incrementally.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quillmere {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const uint8_t> data);
  // The digest of everything fed so far; the object is finished afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `data` in one call.
Digest sha256Of(std::span<const uint8_t> data);

}  // namespace quillmere
