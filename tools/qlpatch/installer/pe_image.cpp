// The Windows installer's image (PE32+, x86-64) and the section of an added payload.
#include "tools/qlpatch/installer/pe_image.h"

#include "tools/qlpatch/installer/image_view.h"
#include "tools/qlpatch/installer/version_resource.h"

namespace quillmere {
namespace {

using namespace image;

// The payload section the build makes, and the added one.
constexpr std::string_view slotSectionName = ".qlslot";
// Six characters, within the eight bytes of a header's name field; the two left over must be zero
// already, as only these six are written.
constexpr std::string_view addedSectionName = ".qlpay";

constexpr size_t sectionHeaderSize = 40;
constexpr uint32_t addedSectionCharacteristics = 0x40000040;  // initialized data, readable

// One entry of the section table: the virtual fields place the section in memory, the raw ones in
// the file. headerOffset is kept so that the entry can be cleared when its section is removed.
struct PeSection {
  std::string name;
  uint64_t headerOffset = 0;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};

struct PeLayout {
  uint64_t coffOffset = 0;      // after the "PE\0\0" signature
  uint64_t optionalOffset = 0;  // the optional header
  uint64_t sectionTableOffset = 0;
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  std::vector<PeSection> sections;
  uint64_t slotOffset = 0;  // in the file
  uint32_t slotAddress = 0;  // relative to the image's base
  PayloadSlot slot;
  std::span<const uint8_t> builtIn;
  std::span<const uint8_t> added;
  uint64_t rawEnd = 0;  // where the image's data end without the added payload
  uint32_t certificateOffset = 0;  // 0 when the image is not signed
  uint32_t certificateSize = 0;
  std::optional<VersionResource> version;  // none in an image without one qlpatch reads
};

// An image is edited only unsigned: its signature would no longer match.
Result<void> checkUnsigned(const PeLayout& pe) {
  // Either field being set counts as signed, the same test parsePe() uses to look for a
  // certificate table.
  if (pe.certificateOffset == 0 && pe.certificateSize == 0) return success();
  return Error("lleva una firma digital, que dejaría de valer en cuanto se le añadiera el parche: "
               "usa como base el instalador sin firmar y firma después el instalador que escribe qlpatch");
}

// Optional header fields (PE32+), from the optional header's start.
constexpr uint64_t peSizeOfInitializedData = 8;
constexpr uint64_t peSectionAlignment = 32;
constexpr uint64_t peFileAlignment = 36;
constexpr uint64_t peSizeOfImage = 56;
constexpr uint64_t peSizeOfHeaders = 60;
constexpr uint64_t peCheckSum = 64;
constexpr uint64_t peDirectoryCount = 108;
constexpr uint64_t peDirectories = 112;
constexpr uint64_t peResourceDirectory = peDirectories + 2 * 8;
// Entry 4 of the directories, 8 bytes each: 112 + 32 = 144.
constexpr uint64_t peSecurityDirectory = peDirectories + 4 * 8;

// The highest address the sections take, rounded up to the section alignment.
uint64_t virtualEnd(const PeLayout& pe, size_t sectionCount) {
  // `sectionCount` lets a caller leave out the last section, as peWithoutPayload() does to get the
  // size before the payload was added.
  uint64_t end = 0;
  for (size_t i = 0; i < sectionCount; ++i) {
    const PeSection& s = pe.sections[i];
    // The larger of the two sizes counts, in 64 bits so that the sum cannot wrap. With 4096-byte
    // alignment, a section at 0x3000 with sizes 0x1234 and 0x1400 ends at 0x4400, which rounds up
    // to 0x5000.
    end = std::max(end, uint64_t{s.virtualAddress} + std::max(s.virtualSize, s.rawSize));
  }
  return alignUp(end, pe.sectionAlignment);
}

Result<PeLayout> parsePe(std::span<const uint8_t> file) {
  const InstallerKind kind = InstallerKind::windows;
  const View view(file);
  if (!view.has(0, 64) || !view.holds(0, "MZ")) return notInstaller(kind, "no es un ejecutable de Windows");
  PeLayout pe;
  const uint32_t signatureOffset = view.u32(60);
  if (signatureOffset % 8 != 0 || !view.has(signatureOffset, 24) ||
      !view.holds(signatureOffset, std::string_view("PE\0\0", 4))) {
    return notInstaller(kind, "no es un ejecutable de Windows");
  }
  pe.coffOffset = signatureOffset + 4;
  if (view.u16(pe.coffOffset) != 0x8664) return notInstaller(kind, "no es un programa de 64 bits para x86-64");
  const uint16_t sectionCount = view.u16(pe.coffOffset + 2);
  const uint16_t optionalSize = view.u16(pe.coffOffset + 16);
  pe.optionalOffset = pe.coffOffset + 20;
  if (!view.has(pe.optionalOffset, optionalSize)) return notInstaller(kind, "el archivo está cortado");
  if (optionalSize < peDirectories || view.u16(pe.optionalOffset) != 0x20b) {
    return notInstaller(kind, "no es un programa de 64 bits (PE32+)");
  }
  const uint32_t directoryCount = view.u32(pe.optionalOffset + peDirectoryCount);
  if (directoryCount > 16 || peDirectories + uint64_t{directoryCount} * 8 > optionalSize) {
    return notInstaller(kind, "su cabecera opcional no es válida");
  }
  // The certificate table, where a code signature lies: a file offset, not an address.
  if (directoryCount > 4) {
    pe.certificateOffset = view.u32(pe.optionalOffset + peSecurityDirectory);
    pe.certificateSize = view.u32(pe.optionalOffset + peSecurityDirectory + 4);
  }
  pe.fileAlignment = view.u32(pe.optionalOffset + peFileAlignment);
  pe.sectionAlignment = view.u32(pe.optionalOffset + peSectionAlignment);
  pe.sizeOfHeaders = view.u32(pe.optionalOffset + peSizeOfHeaders);
  if (!isPowerOfTwo(pe.fileAlignment) || pe.fileAlignment < 512 || pe.fileAlignment > 65536 ||
      !isPowerOfTwo(pe.sectionAlignment) || pe.sectionAlignment < pe.fileAlignment) {
    return notInstaller(kind, "sus alineaciones no son válidas");
  }
  pe.sectionTableOffset = pe.optionalOffset + optionalSize;
  const uint64_t tableEnd = pe.sectionTableOffset + uint64_t{sectionCount} * sectionHeaderSize;
  if (!view.has(0, pe.sizeOfHeaders)) return notInstaller(kind, "el archivo está cortado");
  if (tableEnd > pe.sizeOfHeaders || pe.sizeOfHeaders % pe.fileAlignment != 0) {
    return notInstaller(kind, "su tabla de secciones no es válida");
  }

  pe.rawEnd = pe.sizeOfHeaders;
  uint64_t previousAddress = 0;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = pe.sectionTableOffset + uint64_t{i} * sectionHeaderSize;
    PeSection section;
    const auto name = view.bytes(at, 8);
    section.name.assign(name.begin(), std::find(name.begin(), name.end(), 0));
    section.headerOffset = at;
    section.virtualSize = view.u32(at + 8);
    section.virtualAddress = view.u32(at + 12);
    section.rawSize = view.u32(at + 16);
    section.rawOffset = view.u32(at + 20);
    if (section.virtualAddress % pe.sectionAlignment != 0 || section.virtualAddress < previousAddress ||
        section.rawSize % pe.fileAlignment != 0) {
      return notInstaller(kind, "su tabla de secciones no es válida");
    }
    previousAddress = uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize);
    if (section.rawSize != 0) {
      if (!view.has(section.rawOffset, section.rawSize)) return notInstaller(kind, "el archivo está cortado");
      if (section.rawOffset < pe.sizeOfHeaders || section.rawOffset % pe.fileAlignment != 0) {
        return notInstaller(kind, "su tabla de secciones no es válida");
      }
      if (section.name != addedSectionName) {
        pe.rawEnd = std::max<uint64_t>(pe.rawEnd, uint64_t{section.rawOffset} + section.rawSize);
      }
    }
    pe.sections.push_back(section);
  }

  const auto slotSection = std::find_if(pe.sections.begin(), pe.sections.end(),
                                        [](const PeSection& s) { return s.name == slotSectionName; });
  if (slotSection == pe.sections.end()) {
    return notInstaller(kind, "no tiene la sección del parche \"" + std::string(slotSectionName) + "\"");
  }
  const uint64_t slotRoom = std::min(slotSection->virtualSize, slotSection->rawSize);
  pe.slotOffset = slotSection->rawOffset;
  pe.slotAddress = slotSection->virtualAddress;
  if (slotRoom < payloadSlotSize || !view.holds(pe.slotOffset, payloadSlotMagic)) {
    return notInstaller(kind, "su sección del parche no es válida");
  }
  pe.slot = decodePayloadSlot(view.bytes(pe.slotOffset, payloadSlotSize));
  if (pe.slot.builtInSize > slotRoom - payloadSlotSize || !isSound(pe.slot)) {
    return notInstaller(kind, "su sección del parche no es válida");
  }
  pe.builtIn = view.bytes(pe.slotOffset + payloadSlotSize, pe.slot.builtInSize);

  // An added payload is the last section, right after the image's own data, where
  // the slot says it is; anything else is not what qlpatch writes.
  const auto addedCount = std::count_if(pe.sections.begin(), pe.sections.end(),
                                        [](const PeSection& s) { return s.name == addedSectionName; });
  uint64_t fileEnd = pe.rawEnd;
  if (pe.slot.addedSize == 0) {
    if (addedCount != 0) return payloadDisagrees();
  } else {
    const PeSection& last = pe.sections.back();
    if (addedCount != 1 || last.name != addedSectionName) return payloadDisagrees();
    const uint64_t address = uint64_t{pe.slotAddress} + static_cast<uint64_t>(pe.slot.addedOffset);
    if (address != last.virtualAddress || last.virtualSize != pe.slot.addedSize ||
        last.rawSize < pe.slot.addedSize || last.rawOffset != pe.rawEnd) {
      return payloadDisagrees();
    }
    pe.added = view.bytes(last.rawOffset, pe.slot.addedSize);
    fileEnd = uint64_t{last.rawOffset} + last.rawSize;
    // The added section's data are counted in the initialized data, as qlpatch wrote
    // them; removing them must not wrap the 32-bit size round.
    if (view.u32(pe.optionalOffset + peSizeOfInitializedData) < last.rawSize) {
      return notInstaller(kind, "su tamaño de datos inicializados no concuerda con sus secciones");
    }
  }
  // A signed image ends with its certificate table, right after its sections' data.
  if (pe.certificateOffset != 0 || pe.certificateSize != 0) {
    if (pe.certificateOffset != alignUp(fileEnd, 8) || pe.certificateSize == 0) {
      return notInstaller(kind, "su tabla de certificados no es válida");
    }
    fileEnd = uint64_t{pe.certificateOffset} + pe.certificateSize;
  }
  if (file.size() < fileEnd) return notInstaller(kind, "el archivo está cortado");
  if (file.size() != fileEnd) {
    return notInstaller(kind, "tiene datos tras su última sección, que qlpatch no sabe tratar");
  }
  // The image's size is derived from the sections, as qlpatch recomputes it.
  if (view.u32(pe.optionalOffset + peSizeOfImage) != virtualEnd(pe, pe.sections.size())) {
    return notInstaller(kind, "el tamaño de su imagen no concuerda con sus secciones");
  }
  if (directoryCount > 2) {
    const uint32_t resources = view.u32(pe.optionalOffset + peResourceDirectory);
    for (const PeSection& s : pe.sections) {
      if (resources >= s.virtualAddress && resources - s.virtualAddress < std::min(s.virtualSize, s.rawSize)) {
        pe.version = findVersionResource(file, s.rawOffset, s.virtualAddress, std::min(s.virtualSize, s.rawSize),
                                         resources);
      }
    }
  }
  return pe;
}

// Has to come after every other change, since the checksum covers all bytes but its own.
void finishPe(std::vector<uint8_t>& image, const PeLayout& pe) {
  const uint64_t checksumOffset = pe.optionalOffset + peCheckSum;
  put(image, checksumOffset, peChecksum(image, checksumOffset), 4);
}

std::vector<uint8_t> peWithoutPayload(std::span<const uint8_t> file, const PeLayout& pe) {
  std::vector<uint8_t> image(file.begin(), file.end());
  // With nothing to remove the checksum is still recomputed, so the same program gives the same
  // bytes whatever checksum it came with.
  if (pe.slot.addedSize == 0) {
    finishPe(image, pe);
    return image;
  }
  const PeSection& added = pe.sections.back();
  // parsePe() made sure that this section's data come last, and callers have refused signed
  // images, so cutting here drops the payload with its padding and nothing else.
  image.resize(added.rawOffset);
  // Cleared, not just left out of the count: planPeSection() takes a header's room as free only
  // when it is all zeros.
  std::fill_n(image.begin() + static_cast<ptrdiff_t>(added.headerOffset), sectionHeaderSize, 0);
  const View view(file);
  put(image, pe.coffOffset + 2, pe.sections.size() - 1, 2);
  // Takes off the padded raw size, the same amount planPeSection() adds, so adding and then
  // removing restores the field.
  put(image, pe.optionalOffset + peSizeOfInitializedData,
      view.u32(pe.optionalOffset + peSizeOfInitializedData) - added.rawSize, 4);
  put(image, pe.optionalOffset + peSizeOfImage, virtualEnd(pe, pe.sections.size() - 1), 4);
  // Offset and size of 0 mark a slot with no added payload; the built-in payload's size is kept.
  putSlot(image, pe.slotOffset, {0, 0, pe.slot.builtInSize});
  finishPe(image, pe);
  return image;
}

// Where the added section goes in `pe`, an image without one.
struct PeSectionPlan {
  uint64_t headerOffset = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t imageSize = 0;
  uint32_t initializedData = 0;
};

// Expects `image` to be unsigned and without an added payload, and `pe` to be its layout. The
// image then ends with its sections' data, and its size is the new section's raw offset.
Result<PeSectionPlan> planPeSection(std::span<const uint8_t> image, const PeLayout& pe, uint64_t payloadSize) {
  if (auto checked = checkSize(payloadSize); !checked) return checked.error();
  const View view(image);
  PeSectionPlan plan;
  plan.headerOffset = pe.sectionTableOffset + pe.sections.size() * sectionHeaderSize;
  const auto room = view.bytes(plan.headerOffset, sectionHeaderSize);
  // bytes() gives an empty span past the file's end, and any_of() finds nothing in one, so the
  // length is checked first. Nonzero bytes mean that something else lies there and would be
  // overwritten.
  if (plan.headerOffset + sectionHeaderSize > pe.sizeOfHeaders || room.size() != sectionHeaderSize ||
      std::any_of(room.begin(), room.end(), [](uint8_t b) { return b != 0; }) || pe.sections.size() >= 96) {
    return Error("su cabecera no tiene sitio para una sección más");
  }
  const uint64_t address = virtualEnd(pe, pe.sections.size());
  // With the image ending at 0x9000, 4096-byte sections and 512-byte file alignment, a payload of
  // 5000 bytes ends at 0xA388. The image grows to 0xB000 and the raw size is 5120.
  const uint64_t imageSize = alignUp(address + payloadSize, pe.sectionAlignment);
  const uint64_t rawSize = alignUp(payloadSize, pe.fileAlignment);
  const uint64_t rawEnd = image.size() + rawSize;
  const uint64_t initializedData = uint64_t{view.u32(pe.optionalOffset + peSizeOfInitializedData)} + rawSize;
  // The sums are kept in 64 bits until here, so going over the 32-bit fields shows as a large
  // value and not as a wrapped small one.
  if (imageSize > 0xFFFFFFFFu || rawEnd > 0xFFFFFFFFu || initializedData > 0xFFFFFFFFu) {
    return Error("con el parche el programa pasaría de 4 GiB, más de lo que admite un ejecutable de Windows");
  }
  plan.virtualAddress = static_cast<uint32_t>(address);
  plan.rawOffset = static_cast<uint32_t>(image.size());
  plan.rawSize = static_cast<uint32_t>(rawSize);
  plan.imageSize = static_cast<uint32_t>(imageSize);
  plan.initializedData = static_cast<uint32_t>(initializedData);
  return plan;
}

std::vector<uint8_t> peWithPayload(std::vector<uint8_t> image, const PeLayout& pe, const PeSectionPlan& plan,
                                   std::span<const uint8_t> payload) {
  const uint64_t at = plan.headerOffset;
  // Header fields not written below, and the name's last two bytes, stay at the zeros the plan
  // required.
  std::copy(addedSectionName.begin(), addedSectionName.end(), image.begin() + static_cast<ptrdiff_t>(at));
  put(image, at + 8, payload.size(), 4);
  put(image, at + 12, plan.virtualAddress, 4);
  put(image, at + 16, plan.rawSize, 4);
  put(image, at + 20, plan.rawOffset, 4);
  put(image, at + 36, addedSectionCharacteristics, 4);
  put(image, pe.coffOffset + 2, pe.sections.size() + 1, 2);
  put(image, pe.optionalOffset + peSizeOfImage, plan.imageSize, 4);
  put(image, pe.optionalOffset + peSizeOfInitializedData, plan.initializedData, 4);
  // The inverse of the sum in parsePe(): the payload's address less the slot's. Wrapping and the
  // cast to signed keep it right if the slot lies higher.
  putSlot(image, pe.slotOffset,
          {static_cast<int64_t>(uint64_t{plan.virtualAddress} - pe.slotAddress), payload.size(), pe.slot.builtInSize});
  // The image's size still equals plan.rawOffset here, so appending puts the payload where its
  // header says.
  image.insert(image.end(), payload.begin(), payload.end());
  // Pads the last section with zeros to its raw size, which parsePe() needs to find the file's
  // end.
  image.resize(uint64_t{plan.rawOffset} + plan.rawSize, 0);
  finishPe(image, pe);
  return image;
}

}  // namespace

Result<InstallerImage> readPeInstaller(std::span<const uint8_t> file) {
  auto pe = parsePe(file);
  if (!pe) return pe.error();
  const bool added = pe->slot.addedSize != 0;
  return InstallerImage{InstallerKind::windows, added ? pe->added : pe->builtIn, added,
                        pe->version ? readVersionResource(file, *pe->version) : Translation()};
}

Result<std::vector<uint8_t>> peWithoutAddedPayload(std::span<const uint8_t> file) {
  auto pe = parsePe(file);
  if (!pe) return pe.error();
  // Only editing refuses a signature; readPeInstaller() does without this check, so a signed
  // installer's payload can still be read.
  if (auto unsigned_ = checkUnsigned(*pe); !unsigned_) return unsigned_.error();
  return peWithoutPayload(file, *pe);
}

Result<std::vector<uint8_t>> peWithTranslation(std::span<const uint8_t> file, const Translation& given) {
  auto pe = parsePe(file);
  if (!pe) return pe.error();
  if (auto unsigned_ = checkUnsigned(*pe); !unsigned_) return unsigned_.error();
  std::vector<uint8_t> image(file.begin(), file.end());
  if (given.empty()) return image;
  if (!pe->version) return Error("no tiene un recurso de versión que qlpatch sepa reescribir");
  if (auto written = writeVersionResource(image, *pe->version, given); !written) return written.error();
  finishPe(image, *pe);
  return image;
}

Result<std::vector<uint8_t>> peWithAddedPayload(std::span<const uint8_t> base, uint64_t payloadSize,
                                                const std::span<const uint8_t>* payload, const Translation& given) {
  auto stripped = peWithoutAddedPayload(base);
  if (!stripped) return stripped.error();
  auto image = peWithTranslation(*stripped, given);
  if (!image) return image.error();
  auto pe = parsePe(*image);
  if (!pe) return pe.error();
  auto plan = planPeSection(*image, *pe, payloadSize);
  if (!plan) return plan.error();
  if (payload == nullptr) return std::vector<uint8_t>();
  return peWithPayload(std::move(*image), *pe, *plan, *payload);
}

uint32_t peChecksum(std::span<const uint8_t> image, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    // The field is skipped in whole words, so its offset must be even. parsePe() sees to that by
    // requiring the signature at a multiple of 8; CheckSum lies 88 bytes after it.
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    // An odd last byte is taken as a word whose high byte is 0.
    const uint32_t word = image[i] | (i + 1 < image.size() ? uint32_t{image[i + 1]} << 8 : 0);
    sum += word;
    // Folds the carry back in after each word: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace quillmere
