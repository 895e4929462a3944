// The Windows installer's version resource (VS_VERSIONINFO, resource type 16, name 1):
// where its ProductVersion and CompanyName strings and its fixed product version lie,
// and those rewritten in place, within the room each string has, so that no length in
// the resource and nothing else in the image moves (FORMAT.md, "The translation's
// version"). The build gives both strings fixed room, NUL-padded; an installer built
// before that has only the room its strings took.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "patcher/platform/result.h"
#include "tools/qlpatch/installer/translation.h"

namespace quillmere {

struct VersionString {
  uint64_t offset = 0;  // the value's first byte in the file
  uint32_t room = 0;    // in UTF-16 units, the NUL included
};

struct VersionResource {
  uint64_t fixedOffset = 0;  // VS_FIXEDFILEINFO in the file
  std::optional<VersionString> productVersion;
  std::optional<VersionString> companyName;
};

// The version resource of the image whose resource directory lies at
// `directoryAddress`, in the section of `sectionBytes` mapped at `sectionAddress`
// from `sectionOffset` in `file`. nullopt when there is none or it is not laid out
// as its format says (every node's length within its parent's, the strings' values
// filling their nodes).
std::optional<VersionResource> findVersionResource(std::span<const uint8_t> file, uint64_t sectionOffset,
                                                   uint32_t sectionAddress, uint32_t sectionSize,
                                                   uint32_t directoryAddress);

// The two strings as the resource holds them, up to their first NUL.
Translation readVersionResource(std::span<const uint8_t> file, const VersionResource& resource);

// Writes what `given` holds into `image`: a string NUL-padded over its whole room, and
// for a numeric version the fixed product version too. Fails in Spanish, changing
// nothing, when a string does not fit its room (an installer built before the room
// was reserved) or the resource lacks it.
Result<void> writeVersionResource(std::vector<uint8_t>& image, const VersionResource& resource,
                                  const Translation& given);

}  // namespace quillmere
