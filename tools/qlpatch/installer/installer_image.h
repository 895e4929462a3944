// The built installer as a file, for `qlpatch installer`: its payload section found,
// and a payload added to (or removed from) the image without a build (FORMAT.md,
// "The installer's payload section").
//
// Windows (PE32+, x86-64): the added payload is a read-only section of its own,
// ".qlpay", the image's last; the section table, SizeOfImage, SizeOfInitializedData
// and the checksum are recomputed, nothing else changes (the manifest, the version
// resource and the imports stay as they are).
// Linux (ELF64, x86-64): the added payload is a read-only loadable segment of its own
// at the end of the file, described by the program header the build reserved for it
// (the payload note's own); the system's loader maps it with the program.
//
// pe_image.cpp and elf_image.cpp hold each kind's editing. Both work on memory and are
// deterministic: the same base and payload give the same bytes. Every header field is
// read through bounds checks; what is not understood is refused rather than guessed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patcher/platform/result.h"
#include "tools/qlpatch/installer/translation.h"

namespace quillmere {

enum class InstallerKind { windows, linux };

// "de Windows" or "de Linux", as messages name a kind.
std::string kindName(InstallerKind kind);

// What an installer's file holds.
struct InstallerImage {
  InstallerKind kind = InstallerKind::windows;
  // The payload the installer installs: the added one when there is one, else the one
  // built into it. A view of the file's bytes.
  std::span<const uint8_t> payload;
  bool payloadAdded = false;
  // The translation's version and team it carries (translation.h): a Windows
  // installer's version resource always holds both (the build's defaults until qlpatch
  // writes others), a Linux one only what qlpatch wrote after its payload.
  Translation translation;
};

// True when `file` begins as a PE ("MZ") or an ELF file does: whether it is an
// installer at all is for readInstaller() to say.
bool looksLikeExecutable(std::span<const uint8_t> file);

// Reads `file` as this project's installer of `kind`, signed or not. Fails with a
// message that says why when it is not one (not that kind of executable, cut short,
// another program: no payload section, data after its image that are not its
// certificate table), or when its added payload does not agree with its headers.
Result<InstallerImage> readInstaller(std::span<const uint8_t> file, InstallerKind kind);
// The same for either kind, told by the file's first bytes.
Result<InstallerImage> readInstaller(std::span<const uint8_t> file);

// The largest payload an image takes: 4 GiB less one byte.
inline constexpr uint64_t maxAddedPayloadSize = 0xFFFFFFFFu;

// Whether a payload of `payloadSize` bytes can be added to `base` (readInstaller()'s
// failures, a PE image that carries a code signature: "the signature would no longer
// match; sign the result afterwards", a payload over maxAddedPayloadSize, an image that
// would outgrow what its headers can describe, a section table with no room for one
// more entry).
Result<void> checkPayloadFits(std::span<const uint8_t> base, InstallerKind kind, uint64_t payloadSize);

// `base` with `payload` added, in place of the payload added before if there was one
// (replaced, not stacked), and what `given` holds put over the base's translation:
// written into a Windows image's version resource, in the record after a Linux
// image's payload. Fails as checkPayloadFits() does, and for a Windows base whose
// version resource has no room for what is given.
Result<std::vector<uint8_t>> installerWithPayload(std::span<const uint8_t> base, InstallerKind kind,
                                                  std::span<const uint8_t> payload, const Translation& given = {});

// The program of installerWithoutPayload() as installerWithPayload() leaves it for
// `given`: a Windows one with its version resource rewritten, a Linux one as it is.
Result<std::vector<uint8_t>> programWithTranslation(std::span<const uint8_t> program, InstallerKind kind,
                                                    const Translation& given);

// `file` without an added payload: the image as built, its PE checksum recomputed.
// Two installers with the same program give the same bytes here. Fails as
// checkPayloadFits() does for a signed image.
Result<std::vector<uint8_t>> installerWithoutPayload(std::span<const uint8_t> file, InstallerKind kind);

}  // namespace quillmere
