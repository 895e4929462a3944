// The Linux installer's image (ELF64, x86-64) and the segment of an added payload.
#include "tools/qlpatch/installer/elf_image.h"

#include "tools/qlpatch/installer/image_view.h"

namespace quillmere {
namespace {

using namespace image;

// The payload note the build makes (patcher/payload).
constexpr std::string_view noteSectionName = ".note.quillmere";
// The length is given because a string_view built from the bare literal would stop at the NUL. A
// note's owner size counts that terminator, so the nine letters make 10.
constexpr std::string_view noteOwner{"Quillmere\0", 10};
constexpr uint32_t noteType = 0x514c0001;
constexpr uint64_t noteDescriptorOffset = 24;  // 12 bytes of header, the owner padded to 4

constexpr uint32_t ptLoad = 1;
constexpr uint32_t ptNote = 4;
constexpr uint32_t pfRead = 4;
constexpr uint32_t shtNote = 7;
constexpr uint32_t shtNobits = 8;
constexpr uint64_t shfAlloc = 2;
constexpr uint64_t programHeaderSize = 56;
constexpr uint64_t sectionEntrySize = 64;
constexpr uint64_t highestAddress = uint64_t{1} << 47;  // the top of x86-64 user space

// The fields follow the order of an ELF64 program header. parseElf fills them by position from the
// entry's bytes 0, 4, 8, 16 and so on, so reordering them would mix up the values.
struct ProgramHeader {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t address = 0;
  uint64_t physicalAddress = 0;
  uint64_t fileSize = 0;
  uint64_t memorySize = 0;
  uint64_t alignment = 0;
};

struct ElfLayout {
  uint64_t programHeadersOffset = 0;
  std::vector<ProgramHeader> programHeaders;
  size_t reserved = 0;  // the header of the payload note, or of the added payload
  uint64_t noteOffset = 0, noteAddress = 0, noteSize = 0, noteAlignment = 0;
  uint64_t slotOffset = 0;
  uint64_t slotAddress = 0;
  PayloadSlot slot;
  std::span<const uint8_t> builtIn;
  std::span<const uint8_t> added;
  Translation translation;  // recorded after the added payload, in its segment
  uint64_t contentEnd = 0;  // where the file ends without the added payload
};

Result<ElfLayout> parseElf(std::span<const uint8_t> file) {
  const InstallerKind kind = InstallerKind::linux;
  const View view(file);
  if (!view.has(0, 64) || !view.holds(0, "\x7f" "ELF")) return notInstaller(kind, "no es un ejecutable de Linux");
  if (file[4] != 2 || file[5] != 1 || view.u16(18) != 62 || (view.u16(16) != 2 && view.u16(16) != 3)) {
    return notInstaller(kind, "no es un programa ELF de 64 bits para x86-64");
  }
  ElfLayout elf;
  elf.programHeadersOffset = view.u64(32);
  const uint64_t sectionsOffset = view.u64(40);
  const uint16_t programHeaderCount = view.u16(56);
  const uint16_t sectionCount = view.u16(60);
  const uint16_t namesIndex = view.u16(62);
  if (view.u16(54) != programHeaderSize || view.u16(58) != sectionEntrySize) {
    return notInstaller(kind, "sus cabeceras no son válidas");
  }
  if (!view.has(elf.programHeadersOffset, programHeaderCount * programHeaderSize) ||
      !view.has(sectionsOffset, sectionCount * sectionEntrySize)) {
    return notInstaller(kind, "el archivo está cortado");
  }
  elf.contentEnd = std::max({uint64_t{64}, elf.programHeadersOffset + programHeaderCount * programHeaderSize,
                             sectionsOffset + sectionCount * sectionEntrySize});

  // The payload note, found by its section's name.
  if (namesIndex >= sectionCount) return notInstaller(kind, "no tiene la nota del parche");
  const uint64_t namesAt = sectionsOffset + namesIndex * sectionEntrySize;
  const auto names = view.bytes(view.u64(namesAt + 24), view.u64(namesAt + 32));
  const View nameView(names);
  int noteCount = 0;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sectionsOffset + i * sectionEntrySize;
    const uint32_t type = view.u32(at + 4);
    const uint64_t offset = view.u64(at + 24);
    const uint64_t size = view.u64(at + 32);
    if (type != shtNobits && size != 0) {
      if (!view.has(offset, size)) return notInstaller(kind, "el archivo está cortado");
      elf.contentEnd = std::max(elf.contentEnd, offset + size);
    }
    const uint32_t nameOffset = view.u32(at);
    if (!nameView.holds(nameOffset, noteSectionName) || !nameView.holds(nameOffset + noteSectionName.size(), {"", 1})) {
      continue;
    }
    ++noteCount;
    if (type != shtNote || (view.u64(at + 8) & shfAlloc) == 0) return notInstaller(kind, "su nota del parche no es válida");
    elf.noteAddress = view.u64(at + 16);
    elf.noteOffset = offset;
    elf.noteSize = size;
    elf.noteAlignment = view.u64(at + 48);
  }
  if (noteCount != 1) return notInstaller(kind, "no tiene la nota del parche \"" + std::string(noteSectionName) + "\"");
  const View note(view.bytes(elf.noteOffset, elf.noteSize));
  const uint64_t descriptorSize = note.u32(4);
  if (note.u32(0) != noteOwner.size() || note.u32(8) != noteType || !note.holds(12, noteOwner) ||
      descriptorSize < payloadSlotSize || !note.has(noteDescriptorOffset, descriptorSize) ||
      !note.holds(noteDescriptorOffset, payloadSlotMagic)) {
    return notInstaller(kind, "su nota del parche no es válida");
  }
  elf.slotOffset = elf.noteOffset + noteDescriptorOffset;
  elf.slotAddress = elf.noteAddress + noteDescriptorOffset;
  elf.slot = decodePayloadSlot(view.bytes(elf.slotOffset, payloadSlotSize));
  if (elf.slot.builtInSize > descriptorSize - payloadSlotSize || !isSound(elf.slot)) {
    return notInstaller(kind, "su nota del parche no es válida");
  }
  elf.builtIn = view.bytes(elf.slotOffset + payloadSlotSize, elf.slot.builtInSize);

  for (uint16_t i = 0; i < programHeaderCount; ++i) {
    const uint64_t at = elf.programHeadersOffset + i * programHeaderSize;
    ProgramHeader header{view.u32(at),      view.u32(at + 4),  view.u64(at + 8),  view.u64(at + 16),
                         view.u64(at + 24), view.u64(at + 32), view.u64(at + 40), view.u64(at + 48)};
    if (header.fileSize != 0 && !view.has(header.offset, header.fileSize)) {
      return notInstaller(kind, "el archivo está cortado");
    }
    elf.programHeaders.push_back(header);
  }
  // The note is read at run time: a loadable segment must map it from the file.
  const bool mapped = std::any_of(elf.programHeaders.begin(), elf.programHeaders.end(), [&](const ProgramHeader& h) {
    return h.type == ptLoad && h.address <= elf.noteAddress && elf.noteAddress - h.address <= h.fileSize &&
           elf.noteSize <= h.fileSize - (elf.noteAddress - h.address) &&
           h.offset + (elf.noteAddress - h.address) == elf.noteOffset;
  });
  if (!mapped) return notInstaller(kind, "su nota del parche no se carga con el programa");

  // The reserved header: the note's own, or the segment of the added payload.
  const auto reserved = std::find_if(elf.programHeaders.begin(), elf.programHeaders.end(), [&](const ProgramHeader& h) {
    if (elf.slot.addedSize == 0) {
      return h.type == ptNote && h.offset == elf.noteOffset && h.address == elf.noteAddress && h.fileSize == elf.noteSize;
    }
    return h.type == ptLoad && h.address == elf.slotAddress + static_cast<uint64_t>(elf.slot.addedOffset) &&
           h.fileSize >= elf.slot.addedSize && h.memorySize == h.fileSize && h.offset + h.fileSize == file.size();
  });
  if (reserved == elf.programHeaders.end()) {
    if (elf.slot.addedSize != 0) return payloadDisagrees();
    return notInstaller(kind, "no tiene la cabecera de programa reservada para el parche");
  }
  elf.reserved = static_cast<size_t>(reserved - elf.programHeaders.begin());
  // Removing an added payload writes the note's header back from its section: the
  // linker's must be exactly that one, and the added segment's what qlpatch writes.
  const bool asWritten = elf.slot.addedSize == 0
                             ? reserved->flags == pfRead && reserved->physicalAddress == reserved->address &&
                                   reserved->memorySize == reserved->fileSize && reserved->alignment == elf.noteAlignment
                             : reserved->flags == pfRead && reserved->physicalAddress == reserved->address;
  if (!asWritten) {
    if (elf.slot.addedSize != 0) return payloadDisagrees();
    return notInstaller(kind, "su cabecera de programa reservada no es la que escribe el enlazador");
  }
  // The loader wants loadable segments in ascending order: the added one comes last.
  for (size_t i = elf.reserved + 1; i < elf.programHeaders.size(); ++i) {
    if (elf.programHeaders[i].type == ptLoad) {
      return notInstaller(kind, "su cabecera de programa reservada no va tras los segmentos cargables");
    }
  }
  for (size_t i = 0; i < elf.programHeaders.size(); ++i) {
    const ProgramHeader& h = elf.programHeaders[i];
    if (i != elf.reserved || elf.slot.addedSize == 0) elf.contentEnd = std::max(elf.contentEnd, h.offset + h.fileSize);
  }
  if (elf.slot.addedSize != 0) {
    if (reserved->offset != elf.contentEnd) return payloadDisagrees();
    elf.added = view.bytes(reserved->offset, elf.slot.addedSize);
    // The installer reads the slot's size alone; what follows is the translation's record.
    if (reserved->fileSize != elf.slot.addedSize) {
      auto record = decodeTranslationRecord(
          view.bytes(reserved->offset + elf.slot.addedSize, reserved->fileSize - elf.slot.addedSize));
      if (!record) return payloadDisagrees();
      elf.translation = *record;
    }
  } else if (elf.contentEnd != file.size()) {
    return notInstaller(kind, "tiene datos tras su contenido, que qlpatch no sabe tratar");
  }
  return elf;
}

// Overwrites the reserved entry in place, so the table keeps its size and nothing in the file
// moves. Flags, the repeated address and the repeated size are the values parseElf demands when it
// reads the result.
void putProgramHeader(std::vector<uint8_t>& image, const ElfLayout& elf, uint32_t type, uint64_t offset,
                      uint64_t address, uint64_t size, uint64_t alignment) {
  const uint64_t at = elf.programHeadersOffset + elf.reserved * programHeaderSize;
  put(image, at, type, 4);
  put(image, at + 4, pfRead, 4);
  put(image, at + 8, offset, 8);
  put(image, at + 16, address, 8);
  put(image, at + 24, address, 8);
  put(image, at + 32, size, 8);
  put(image, at + 40, size, 8);
  put(image, at + 48, alignment, 8);
}

// Cuts the file at contentEnd, then restores the header and the slot, which both lie before the
// cut. With nothing added, contentEnd is the file's size and the result is a plain copy.
std::vector<uint8_t> elfWithoutPayload(std::span<const uint8_t> file, const ElfLayout& elf) {
  std::vector<uint8_t> image(file.begin(), file.begin() + static_cast<ptrdiff_t>(elf.contentEnd));
  if (elf.slot.addedSize != 0) {
    // The note's header as the linker wrote it.
    putProgramHeader(image, elf, ptNote, elf.noteOffset, elf.noteAddress, elf.noteSize, elf.noteAlignment);
    // An added size of 0 is what makes parseElf look for the note header again, so the slot and
    // the header must change together.
    putSlot(image, elf.slotOffset, {0, 0, elf.slot.builtInSize});
  }
  return image;
}

struct ElfSegmentPlan {
  uint64_t offset = 0;
  uint64_t address = 0;
  uint64_t alignment = 0;
};

// Chooses where the new segment goes without changing the image. It expects an image with no added
// payload, parsed into elf; an earlier added segment would otherwise count as part of the program
// and push the address up.
Result<ElfSegmentPlan> planElfSegment(std::span<const uint8_t> image, const ElfLayout& elf, uint64_t payloadSize) {
  if (auto checked = checkSize(payloadSize); !checked) return checked.error();
  ElfSegmentPlan plan;
  plan.alignment = 0x1000;
  uint64_t end = 0;
  for (const ProgramHeader& h : elf.programHeaders) {
    if (h.type != ptLoad) continue;
    // The size is compared with the room left below the limit, so the later sum of address and
    // size can't wrap.
    if (!isPowerOfTwo(h.alignment) || h.address > highestAddress || h.memorySize > highestAddress - h.address) {
      return notInstaller(InstallerKind::linux, "sus segmentos no son válidos");
    }
    plan.alignment = std::max(plan.alignment, h.alignment);
    end = std::max(end, h.address + h.memorySize);
  }
  if (plan.alignment > (uint64_t{1} << 30)) return notInstaller(InstallerKind::linux, "sus segmentos no son válidos");
  // The file offset and the address agree modulo the alignment, as the loader requires;
  // the segment maps from the file's current end, with no padding before it.
  plan.offset = image.size();
  // With end 0x5234, alignment 0x1000 and an image of 0x3a10 bytes, the address is 0x6000 + 0xa10
  // = 0x6a10. Rounding up first keeps the segment off the last page the program uses.
  plan.address = alignUp(end, plan.alignment) + plan.offset % plan.alignment;
  if (plan.address + payloadSize > highestAddress) return Error("con el parche el programa no cabría en memoria");
  return plan;
}

std::vector<uint8_t> elfWithPayload(std::vector<uint8_t> image, const ElfLayout& elf, const ElfSegmentPlan& plan,
                                    std::span<const uint8_t> payload, std::span<const uint8_t> record) {
  putProgramHeader(image, elf, ptLoad, plan.offset, plan.address, payload.size() + record.size(), plan.alignment);
  putSlot(image, elf.slotOffset, {static_cast<int64_t>(plan.address - elf.slotAddress), payload.size(),
                                   elf.slot.builtInSize});
  image.insert(image.end(), payload.begin(), payload.end());
  image.insert(image.end(), record.begin(), record.end());
  return image;
}

}  // namespace

Result<InstallerImage> readElfInstaller(std::span<const uint8_t> file) {
  auto elf = parseElf(file);
  if (!elf) return elf.error();
  const bool added = elf->slot.addedSize != 0;
  return InstallerImage{InstallerKind::linux, added ? elf->added : elf->builtIn, added, elf->translation};
}

Result<std::vector<uint8_t>> elfWithoutAddedPayload(std::span<const uint8_t> file) {
  auto elf = parseElf(file);
  if (!elf) return elf.error();
  return elfWithoutPayload(file, *elf);
}

Result<std::vector<uint8_t>> elfWithAddedPayload(std::span<const uint8_t> base, uint64_t payloadSize,
                                                 const std::span<const uint8_t>* payload,
                                                 const Translation& translation) {
  auto image = elfWithoutAddedPayload(base);
  if (!image) return image.error();
  auto elf = parseElf(*image);
  if (!elf) return elf.error();
  if (auto checked = checkSize(payloadSize); !checked) return checked.error();
  const std::vector<uint8_t> record = encodeTranslationRecord(translation);
  auto plan = planElfSegment(*image, *elf, payloadSize + record.size());
  if (!plan) return plan.error();
  if (payload == nullptr) return std::vector<uint8_t>();
  return elfWithPayload(std::move(*image), *elf, *plan, *payload, record);
}

}  // namespace quillmere
