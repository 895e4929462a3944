// The module's whole image, as its own headers give its size.
#include <windows.h>

#include "patcher/platform/own_image.h"

namespace quillmere {

std::vector<AddressRange> mappedRangesOfImageHolding(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  // The loader mapped the headers it read the image from; they lie at the base.
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const uint64_t begin = reinterpret_cast<uintptr_t>(base);
  return {AddressRange{begin, begin + nt->OptionalHeader.SizeOfImage}};
}

}  // namespace quillmere
