// The image's loadable segments, as the dynamic loader lists them.
#include <link.h>

#include "patcher/platform/own_image.h"

namespace quillmere {
namespace {

// Carries the address into visit() through the walk's untyped pointer, and the holding image's
// segments back out.
struct Search {
  uint64_t address = 0;
  std::vector<AddressRange> ranges;
};

int visit(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  std::vector<AddressRange> ranges;
  bool holds = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    // p_vaddr counts from the load base: dlpi_addr 0x7f0000 and p_vaddr 0x1000 give 0x7f1000.
    const uint64_t begin = uint64_t{info->dlpi_addr} + header.p_vaddr;
    const AddressRange range{begin, begin + header.p_memsz};
    // An address in a gap between segments matches none of them.
    holds = holds || (range.begin <= search.address && search.address < range.end);
    ranges.push_back(range);
  }
  // Zero moves on to the next image; ranges stays empty if none matches.
  if (!holds) return 0;
  search.ranges = std::move(ranges);
  return 1;  // found: the walk stops
}

}  // namespace

std::vector<AddressRange> mappedRangesOfImageHolding(const void* address) {
  Search search;
  search.address = reinterpret_cast<uintptr_t>(address);
  dl_iterate_phdr(visit, &search);
  return search.ranges;
}

}  // namespace quillmere
