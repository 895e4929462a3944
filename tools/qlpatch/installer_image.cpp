/*
 * Finds the payload slot inside a built PE32+ or ELF64 program, and adds, replaces or removes a
 * payload stored after the program's own data. parsePe() and parseElf() check the file and return
 * a layout of offsets, which the editing functions trust without checking again. Adding strips any
 * earlier payload, parses the stripped image afresh, plans the new header values and only then
 * writes. Size limits are refused in the planning step, so checkPayloadFits() can stop there. The
 * spans in a layout point into the bytes that were parsed, which must outlive them.
 */
#include "tools/qlpatch/installer_image.h"

#include <algorithm>
#include <string_view>

#include "patcher/payload/payload_slot.h"

namespace quillmere {
namespace {

// The names the build gives the payload section (patcher/payload), and the added one.
constexpr std::string_view slotSectionName = ".qlslot";
// A section name has 8 bytes in its header, filled up with NULs; this one takes 6 of them.
constexpr std::string_view addedSectionName = ".qlpay";
constexpr std::string_view noteSectionName = ".note.quillmere";
// The length is given so that the closing NUL is part of the view: 9 letters and the NUL make 10,
// the size the note's header must state. With the 12 bytes before it the owner ends at 22, which
// rounds up to the descriptor's offset, 24.
constexpr std::string_view noteOwner{"Quillmere\0", 10};
constexpr uint32_t noteType = 0x514c0001;
constexpr uint64_t noteDescriptorOffset = 24;  // 12 bytes of header, the owner padded to 4

// A bounds-checked little-endian view of a file's bytes. Callers check has() before
// they read; a read outside the bytes gives 0 and never touches memory outside them.
class View {
 public:
  explicit View(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }
  // Compares with what is left after `offset` instead of adding the two, because a sum could wrap:
  // offset 2^64-1 and size 2 would add up to 1 and seem to fit.
  bool has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
  uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
  uint64_t u64(uint64_t offset) const { return read(offset, 8); }
  std::span<const uint8_t> bytes(uint64_t offset, uint64_t size) const {
    return has(offset, size) ? bytes_.subspan(offset, size) : std::span<const uint8_t>();
  }
  // A text that would run past the end does not match, since bytes() then gives an empty span.
  bool holds(uint64_t offset, std::string_view text) const {
    const auto found = bytes(offset, text.size());
    return found.size() == text.size() && std::equal(found.begin(), found.end(), text.begin(), text.end());
  }

 private:
  uint64_t read(uint64_t offset, unsigned size) const {
    if (!has(offset, size)) return 0;
    uint64_t value = 0;
    // Goes from the last byte to the first, so the bytes 64 86 give 0x8664 whatever the host's own
    // byte order is.
    for (unsigned i = size; i-- > 0;) value = value << 8 | bytes_[offset + i];
    return value;
  }
  std::span<const uint8_t> bytes_;
};

// Writes the low `size` bytes of `value`, lowest first. Higher bits are dropped without notice, so
// the caller must know that the value fits; an offset outside the image makes at() throw.
void put(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
// Rounds up to a multiple: 0x1201 with alignment 0x200 gives 0x1400, and 0x1400 stays as it is.
// The alignment must not be 0.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

Error notInstaller(InstallerKind kind, std::string_view reason) {
  return Error("no es el instalador " + kindName(kind) + " de este proyecto: " + std::string(reason));
}

// A slot as the build or qlpatch writes it: no offset without a payload.
bool isSound(const PayloadSlot& slot) { return slot.addedSize != 0 || slot.addedOffset == 0; }

Error payloadDisagrees() { return Error("el paquete añadido no concuerda con las cabeceras del programa"); }

Result<void> checkSize(uint64_t payloadSize) {
  // A slot with addedSize 0 means that nothing is added, so an empty payload could not be told
  // from none.
  if (payloadSize == 0) return Error("el paquete está vacío");
  if (payloadSize > maxAddedPayloadSize) return Error("el paquete tiene 4 GiB o más; un instalador no puede llevarlo");
  return success();
}

// ---- Windows: PE32+ -------------------------------------------------------------

constexpr size_t sectionHeaderSize = 40;
constexpr uint32_t addedSectionCharacteristics = 0x40000040;  // initialized data, readable

// virtualSize and rawSize differ in both directions: the size in the file is padded to the file
// alignment, and a section can take more memory than the file holds for it. That is why the code
// takes the larger of the two for address ranges.
struct PeSection {
  std::string name;
  uint64_t headerOffset = 0;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};

// The sections keep the order of the table, and an added payload, when there is one, is the last
// of them. `builtIn` and `added` are views into the parsed file.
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
};

// An image is edited only unsigned: its signature would no longer match.
Result<void> checkUnsigned(const PeLayout& pe) {
  // Only the editing path calls this. readInstaller() does not, so a signed installer can still be
  // read.
  if (pe.certificateOffset == 0 && pe.certificateSize == 0) return success();
  return Error("lleva una firma digital, que dejaría de valer en cuanto se le añadiera el paquete: "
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
// Entry 4 of a table with 8 bytes an entry, so 112 + 32 = 144 bytes into the optional header.
constexpr uint64_t peSecurityDirectory = peDirectories + 4 * 8;

// The highest address the sections take, rounded up to the section alignment.
uint64_t virtualEnd(const PeLayout& pe, size_t sectionCount) {
  // `sectionCount` lets a caller leave the last section out, which gives the image's size without
  // the added payload. A last section at 0x5000 with 0x1234 bytes ends at 0x6234, which alignment
  // 0x1000 rounds up to 0x7000.
  uint64_t end = 0;
  for (size_t i = 0; i < sectionCount; ++i) {
    const PeSection& s = pe.sections[i];
    end = std::max(end, uint64_t{s.virtualAddress} + std::max(s.virtualSize, s.rawSize));
  }
  return alignUp(end, pe.sectionAlignment);
}

// Works down from the signature to the optional header, the section table, the slot and the added
// payload, and each check makes the reads after it valid. The editing functions write at the
// offsets found here, so a condition loosened here would have to be checked there.
Result<PeLayout> parsePe(std::span<const uint8_t> file) {
  const InstallerKind kind = InstallerKind::windows;
  const View view(file);
  if (!view.has(0, 64) || !view.holds(0, "MZ")) return notInstaller(kind, "no es un ejecutable de Windows");
  PeLayout pe;
  // Offset 60 of the DOS header says where the PE signature is. The 24 bytes asked for are its 4
  // and the 20 of the COFF header after it, so the COFF fields can be read without another check.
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
  // The directories must fit in the size the optional header declares: 16 of them need 112 + 128 =
  // 240 bytes.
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
  // Past this point neither alignment is 0, which the remainders below and alignUp() depend on.
  if (!isPowerOfTwo(pe.fileAlignment) || pe.fileAlignment < 512 || pe.fileAlignment > 65536 ||
      !isPowerOfTwo(pe.sectionAlignment) || pe.sectionAlignment < pe.fileAlignment) {
    return notInstaller(kind, "sus alineaciones no son válidas");
  }
  pe.sectionTableOffset = pe.optionalOffset + optionalSize;
  const uint64_t tableEnd = pe.sectionTableOffset + uint64_t{sectionCount} * sectionHeaderSize;
  if (!view.has(0, pe.sizeOfHeaders)) return notInstaller(kind, "el archivo está cortado");
  // The headers are known to lie inside the file, so a table that ends within them can be read
  // entry by entry without further checks.
  if (tableEnd > pe.sizeOfHeaders || pe.sizeOfHeaders % pe.fileAlignment != 0) {
    return notInstaller(kind, "su tabla de secciones no es válida");
  }

  pe.rawEnd = pe.sizeOfHeaders;
  uint64_t previousAddress = 0;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = pe.sectionTableOffset + uint64_t{i} * sectionHeaderSize;
    PeSection section;
    const auto name = view.bytes(at, 8);
    // A name that fills its 8 bytes has no closing NUL; std::find() then returns the end and the
    // whole field is the name.
    section.name.assign(name.begin(), std::find(name.begin(), name.end(), 0));
    section.headerOffset = at;
    section.virtualSize = view.u32(at + 8);
    section.virtualAddress = view.u32(at + 12);
    section.rawSize = view.u32(at + 16);
    section.rawOffset = view.u32(at + 20);
    // previousAddress is where the section before ended, so sections must ascend without
    // overlapping. The last one is then the highest, and a section added at virtualEnd() keeps
    // that order.
    if (section.virtualAddress % pe.sectionAlignment != 0 || section.virtualAddress < previousAddress ||
        section.rawSize % pe.fileAlignment != 0) {
      return notInstaller(kind, "su tabla de secciones no es válida");
    }
    previousAddress = uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize);
    // A section with no bytes in the file, such as zero-filled data, has no meaningful file
    // offset, so none is checked.
    if (section.rawSize != 0) {
      if (!view.has(section.rawOffset, section.rawSize)) return notInstaller(kind, "el archivo está cortado");
      if (section.rawOffset < pe.sizeOfHeaders || section.rawOffset % pe.fileAlignment != 0) {
        return notInstaller(kind, "su tabla de secciones no es válida");
      }
      // The added payload is left out so that rawEnd is the place where it has to begin.
      if (section.name != addedSectionName) {
        pe.rawEnd = std::max<uint64_t>(pe.rawEnd, uint64_t{section.rawOffset} + section.rawSize);
      }
    }
    pe.sections.push_back(section);
  }

  const auto slotSection = std::find_if(pe.sections.begin(), pe.sections.end(),
                                        [](const PeSection& s) { return s.name == slotSectionName; });
  if (slotSection == pe.sections.end()) {
    return notInstaller(kind, "no tiene la sección del paquete \"" + std::string(slotSectionName) + "\"");
  }
  // The slot must be both stored in the file and mapped into memory, so only the smaller of the
  // two sizes counts as room.
  const uint64_t slotRoom = std::min(slotSection->virtualSize, slotSection->rawSize);
  pe.slotOffset = slotSection->rawOffset;
  pe.slotAddress = slotSection->virtualAddress;
  if (slotRoom < payloadSlotSize || !view.holds(pe.slotOffset, payloadSlotMagic)) {
    return notInstaller(kind, "su sección del paquete no es válida");
  }
  pe.slot = decodePayloadSlot(view.bytes(pe.slotOffset, payloadSlotSize));
  // The subtraction cannot wrap, because the slot's room was checked just above to be at least
  // payloadSlotSize.
  if (pe.slot.builtInSize > slotRoom - payloadSlotSize || !isSound(pe.slot)) {
    return notInstaller(kind, "su sección del paquete no es válida");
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
    // addedOffset is the distance from the slot to the payload in memory. A slot at 0x5000 with
    // offset 0x3000 puts the payload at 0x8000, which must be the address of the last section.
    const uint64_t address = uint64_t{pe.slotAddress} + static_cast<uint64_t>(pe.slot.addedOffset);
    if (address != last.virtualAddress || last.virtualSize != pe.slot.addedSize ||
        last.rawSize < pe.slot.addedSize || last.rawOffset != pe.rawEnd) {
      return payloadDisagrees();
    }
    pe.added = view.bytes(last.rawOffset, pe.slot.addedSize);
    fileEnd = uint64_t{last.rawOffset} + last.rawSize;
  }
  // A signed image ends with its certificate table, right after its sections' data.
  if (pe.certificateOffset != 0 || pe.certificateSize != 0) {
    if (pe.certificateOffset != alignUp(fileEnd, 8) || pe.certificateSize == 0) {
      return notInstaller(kind, "su tabla de certificados no es válida");
    }
    fileEnd = uint64_t{pe.certificateOffset} + pe.certificateSize;
  }
  // A new section is placed at the end of the file, so that end has to be the end of the sections'
  // data. Bytes after it would belong to no section and could not be kept in place.
  if (file.size() != fileEnd) {
    return notInstaller(kind, "tiene datos tras su última sección, que qlpatch no sabe tratar");
  }
  // The image's size is derived from the sections, as qlpatch recomputes it.
  if (view.u32(pe.optionalOffset + peSizeOfImage) != virtualEnd(pe, pe.sections.size())) {
    return notInstaller(kind, "el tamaño de su imagen no concuerda con sus secciones");
  }
  return pe;
}

// Has to be the last change to an image, because the checksum covers all the bytes outside its own
// field.
void finishPe(std::vector<uint8_t>& image, const PeLayout& pe) {
  const uint64_t checksumOffset = pe.optionalOffset + peCheckSum;
  put(image, checksumOffset, peChecksum(image, checksumOffset), 4);
}

// Undoes peWithPayload(), relying on parsePe() having found the added section last in both the
// table and the file. Without an added payload only the checksum is rewritten, so two copies of
// one program come out equal even if their checksum fields differed.
std::vector<uint8_t> peWithoutPayload(std::span<const uint8_t> file, const PeLayout& pe) {
  std::vector<uint8_t> image(file.begin(), file.end());
  if (pe.slot.addedSize == 0) {
    finishPe(image, pe);
    return image;
  }
  const PeSection& added = pe.sections.back();
  // The section's data start at rawEnd, so this cut removes the payload together with its padding.
  image.resize(added.rawOffset);
  // The header must go back to zeros, since planPeSection() accepts only a blank place for the
  // next one.
  std::fill_n(image.begin() + static_cast<ptrdiff_t>(added.headerOffset), sectionHeaderSize, 0);
  const View view(file);
  put(image, pe.coffOffset + 2, pe.sections.size() - 1, 2);
  put(image, pe.optionalOffset + peSizeOfInitializedData,
      view.u32(pe.optionalOffset + peSizeOfInitializedData) - added.rawSize, 4);
  put(image, pe.optionalOffset + peSizeOfImage, virtualEnd(pe, pe.sections.size() - 1), 4);
  std::vector<uint8_t> emptySlot(payloadSlotSize);
  encodePayloadSlot(emptySlot, {0, 0, pe.slot.builtInSize});
  // The copy skips the first 8 bytes on both sides, so the start of the slot, where parsePe()
  // looked for the magic, keeps the bytes of the file.
  std::copy(emptySlot.begin() + 8, emptySlot.end(), image.begin() + static_cast<ptrdiff_t>(pe.slotOffset + 8));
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

// Works out the new header values in 64 bits before anything is written, so an overflow shows
// before the casts to 32 bits. With 1000 bytes of payload, alignments 512 and 4096 and sections
// ending at 0x8000, the section gets address 0x8000 and 1024 bytes in the file, and the image's
// size becomes 0x9000.
Result<PeSectionPlan> planPeSection(std::span<const uint8_t> image, const PeLayout& pe, uint64_t payloadSize) {
  if (auto checked = checkSize(payloadSize); !checked) return checked.error();
  const View view(image);
  PeSectionPlan plan;
  plan.headerOffset = pe.sectionTableOffset + pe.sections.size() * sectionHeaderSize;
  const auto room = view.bytes(plan.headerOffset, sectionHeaderSize);
  // The new header needs 40 bytes inside the declared headers, right after the table, and they
  // must be zero: anything else there is in use and would be overwritten. An image with 95
  // sections can still take one more, one with 96 cannot.
  if (plan.headerOffset + sectionHeaderSize > pe.sizeOfHeaders || room.size() != sectionHeaderSize ||
      std::any_of(room.begin(), room.end(), [](uint8_t b) { return b != 0; }) || pe.sections.size() >= 96) {
    return Error("su cabecera no tiene sitio para una sección más");
  }
  const uint64_t address = virtualEnd(pe, pe.sections.size());
  const uint64_t imageSize = alignUp(address + payloadSize, pe.sectionAlignment);
  const uint64_t rawSize = alignUp(payloadSize, pe.fileAlignment);
  const uint64_t rawEnd = image.size() + rawSize;
  const uint64_t initializedData = uint64_t{view.u32(pe.optionalOffset + peSizeOfInitializedData)} + rawSize;
  // All three end up in 32-bit header fields, which would silently keep only the low half of a
  // larger value.
  if (imageSize > 0xFFFFFFFFu || rawEnd > 0xFFFFFFFFu || initializedData > 0xFFFFFFFFu) {
    return Error("con el paquete el programa pasaría de 4 GiB, más de lo que admite un ejecutable de Windows");
  }
  plan.virtualAddress = static_cast<uint32_t>(address);
  plan.rawOffset = static_cast<uint32_t>(image.size());
  plan.rawSize = static_cast<uint32_t>(rawSize);
  plan.imageSize = static_cast<uint32_t>(imageSize);
  plan.initializedData = static_cast<uint32_t>(initializedData);
  return plan;
}

// `plan` must have been made for this same image and payload size. Fields of the new section
// header that are not written here stay 0, because the plan accepted only a blank header.
std::vector<uint8_t> peWithPayload(std::vector<uint8_t> image, const PeLayout& pe, const PeSectionPlan& plan,
                                   std::span<const uint8_t> payload) {
  const uint64_t at = plan.headerOffset;
  std::copy(addedSectionName.begin(), addedSectionName.end(), image.begin() + static_cast<ptrdiff_t>(at));
  // The virtual size is the payload's exact length, which parsePe() compares with the slot; the
  // size in the file is the padded one.
  put(image, at + 8, payload.size(), 4);
  put(image, at + 12, plan.virtualAddress, 4);
  put(image, at + 16, plan.rawSize, 4);
  put(image, at + 20, plan.rawOffset, 4);
  put(image, at + 36, addedSectionCharacteristics, 4);
  put(image, pe.coffOffset + 2, pe.sections.size() + 1, 2);
  put(image, pe.optionalOffset + peSizeOfImage, plan.imageSize, 4);
  put(image, pe.optionalOffset + peSizeOfInitializedData, plan.initializedData, 4);
  std::vector<uint8_t> slot(payloadSlotSize);
  // Stored as a distance and not as an address, so it holds wherever the image is loaded: 0x8000
  // for the section less 0x5000 for the slot gives 0x3000.
  encodePayloadSlot(slot, {static_cast<int64_t>(uint64_t{plan.virtualAddress} - pe.slotAddress), payload.size(),
                           pe.slot.builtInSize});
  std::copy(slot.begin() + 8, slot.end(), image.begin() + static_cast<ptrdiff_t>(pe.slotOffset + 8));
  image.insert(image.end(), payload.begin(), payload.end());
  // Fills the last block with zeros, so 1000 bytes of payload take 1024 in the file when the
  // alignment is 512.
  image.resize(uint64_t{plan.rawOffset} + plan.rawSize, 0);
  finishPe(image, pe);
  return image;
}

// ---- Linux: ELF64 ---------------------------------------------------------------

constexpr uint32_t ptLoad = 1;
constexpr uint32_t ptNote = 4;
constexpr uint32_t pfRead = 4;
constexpr uint32_t shtNote = 7;
constexpr uint32_t shtNobits = 8;
constexpr uint64_t shfAlloc = 2;
constexpr uint64_t programHeaderSize = 56;
constexpr uint64_t sectionEntrySize = 64;
constexpr uint64_t highestAddress = uint64_t{1} << 47;  // the top of x86-64 user space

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

// The note's place, size and alignment are kept because an added payload takes over the note's
// program header; they are what removing it writes back.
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
  uint64_t contentEnd = 0;  // where the file ends without the added payload
};

// The sections are used to find the note, and the program headers to see what is loaded. An added
// payload gets a program header but no section, so the section table is the same with it and
// without it.
Result<ElfLayout> parseElf(std::span<const uint8_t> file) {
  const InstallerKind kind = InstallerKind::linux;
  const View view(file);
  if (!view.has(0, 64) || !view.holds(0, "\x7f" "ELF")) return notInstaller(kind, "no es un ejecutable de Linux");
  // Accepts 64-bit little-endian files for x86-64, of type 2 (fixed addresses) or type 3 (position
  // independent, as most Linux programs are linked today).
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
  // The start of a running maximum: the ends of sections and segments raise it below, until it is
  // the end of the program's own content.
  elf.contentEnd = std::max({uint64_t{64}, elf.programHeadersOffset + programHeaderCount * programHeaderSize,
                             sectionsOffset + sectionCount * sectionEntrySize});

  // The payload note, found by its section's name.
  if (namesIndex >= sectionCount) return notInstaller(kind, "no tiene la nota del paquete");
  const uint64_t namesAt = sectionsOffset + namesIndex * sectionEntrySize;
  const auto names = view.bytes(view.u64(namesAt + 24), view.u64(namesAt + 32));
  const View nameView(names);
  int noteCount = 0;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sectionsOffset + i * sectionEntrySize;
    const uint32_t type = view.u32(at + 4);
    const uint64_t offset = view.u64(at + 24);
    const uint64_t size = view.u64(at + 32);
    // A NOBITS section has a size but no bytes in the file; counting it would put contentEnd too
    // far on.
    if (type != shtNobits && size != 0) {
      if (!view.has(offset, size)) return notInstaller(kind, "el archivo está cortado");
      elf.contentEnd = std::max(elf.contentEnd, offset + size);
    }
    const uint32_t nameOffset = view.u32(at);
    // The name must be followed by a NUL, so a longer name that only begins this way is not taken
    // for the note.
    if (!nameView.holds(nameOffset, noteSectionName) || !nameView.holds(nameOffset + noteSectionName.size(), {"", 1})) {
      continue;
    }
    ++noteCount;
    if (type != shtNote || (view.u64(at + 8) & shfAlloc) == 0) return notInstaller(kind, "su nota del paquete no es válida");
    elf.noteAddress = view.u64(at + 16);
    elf.noteOffset = offset;
    elf.noteSize = size;
    elf.noteAlignment = view.u64(at + 48);
  }
  // With two such notes there would be no telling which slot the payload belongs to, so a
  // duplicate is refused like a missing one.
  if (noteCount != 1) return notInstaller(kind, "no tiene la nota del paquete \"" + std::string(noteSectionName) + "\"");
  const View note(view.bytes(elf.noteOffset, elf.noteSize));
  const uint64_t descriptorSize = note.u32(4);
  // In a note that is too short, reads past its end give 0 or no match, so it fails here without
  // the bytes after it being looked at.
  if (note.u32(0) != noteOwner.size() || note.u32(8) != noteType || !note.holds(12, noteOwner) ||
      descriptorSize < payloadSlotSize || !note.has(noteDescriptorOffset, descriptorSize) ||
      !note.holds(noteDescriptorOffset, payloadSlotMagic)) {
    return notInstaller(kind, "su nota del paquete no es válida");
  }
  elf.slotOffset = elf.noteOffset + noteDescriptorOffset;
  elf.slotAddress = elf.noteAddress + noteDescriptorOffset;
  elf.slot = decodePayloadSlot(view.bytes(elf.slotOffset, payloadSlotSize));
  if (elf.slot.builtInSize > descriptorSize - payloadSlotSize || !isSound(elf.slot)) {
    return notInstaller(kind, "su nota del paquete no es válida");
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
    // Written with differences so that no sum of untrusted values decides the range. For a segment
    // at 0x400000 mapped from offset 0, a note at address 0x4002a0 must lie at file offset 0x2a0.
    return h.type == ptLoad && h.address <= elf.noteAddress && elf.noteAddress - h.address <= h.fileSize &&
           elf.noteSize <= h.fileSize - (elf.noteAddress - h.address) &&
           h.offset + (elf.noteAddress - h.address) == elf.noteOffset;
  });
  if (!mapped) return notInstaller(kind, "su nota del paquete no se carga con el programa");

  // The reserved header: the note's own, or the segment of the added payload.
  const auto reserved = std::find_if(elf.programHeaders.begin(), elf.programHeaders.end(), [&](const ProgramHeader& h) {
    if (elf.slot.addedSize == 0) {
      // All three fields must match, so a header that covers this note together with its
      // neighbours does not count as reserved.
      return h.type == ptNote && h.offset == elf.noteOffset && h.address == elf.noteAddress && h.fileSize == elf.noteSize;
    }
    // The added segment is known by the address the slot gives and by ending just where the file
    // ends.
    return h.type == ptLoad && h.address == elf.slotAddress + static_cast<uint64_t>(elf.slot.addedOffset) &&
           h.fileSize == elf.slot.addedSize && h.memorySize == h.fileSize && h.offset + h.fileSize == file.size();
  });
  if (reserved == elf.programHeaders.end()) {
    if (elf.slot.addedSize != 0) return payloadDisagrees();
    return notInstaller(kind, "no tiene la cabecera de programa reservada para el paquete");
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
    // The added payload's own segment is left out, so contentEnd stays the place where it has to
    // start.
    if (i != elf.reserved || elf.slot.addedSize == 0) elf.contentEnd = std::max(elf.contentEnd, h.offset + h.fileSize);
  }
  if (elf.slot.addedSize != 0) {
    // No gap is allowed between the two, since removing the payload cuts the file at contentEnd.
    if (reserved->offset != elf.contentEnd) return payloadDisagrees();
    elf.added = view.bytes(reserved->offset, reserved->fileSize);
  } else if (elf.contentEnd != file.size()) {
    return notInstaller(kind, "tiene datos tras su contenido, que qlpatch no sabe tratar");
  }
  return elf;
}

// Overwrites the reserved entry in place, so the number of headers stays the same and nothing in
// the file has to move. Writing one address and one size twice is what parseElf() expects to find
// again.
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

// Like the PE functions, leaves the slot's first 8 bytes as they are in the image.
void putSlot(std::vector<uint8_t>& image, uint64_t slotOffset, const PayloadSlot& slot) {
  std::vector<uint8_t> encoded(payloadSlotSize);
  encodePayloadSlot(encoded, slot);
  std::copy(encoded.begin() + 8, encoded.end(), image.begin() + static_cast<ptrdiff_t>(slotOffset + 8));
}

std::vector<uint8_t> elfWithoutPayload(std::span<const uint8_t> file, const ElfLayout& elf) {
  // Without an added payload contentEnd is the size of the file, so the result is an exact copy.
  std::vector<uint8_t> image(file.begin(), file.begin() + static_cast<ptrdiff_t>(elf.contentEnd));
  if (elf.slot.addedSize != 0) {
    // The note's header as the linker wrote it.
    putProgramHeader(image, elf, ptNote, elf.noteOffset, elf.noteAddress, elf.noteSize, elf.noteAlignment);
    putSlot(image, elf.slotOffset, {0, 0, elf.slot.builtInSize});
  }
  return image;
}

struct ElfSegmentPlan {
  uint64_t offset = 0;
  uint64_t address = 0;
  uint64_t alignment = 0;
};

// Places the new segment above the highest loadable one. `image` must already be stripped, since
// its size becomes the payload's file offset.
Result<ElfSegmentPlan> planElfSegment(std::span<const uint8_t> image, const ElfLayout& elf, uint64_t payloadSize) {
  if (auto checked = checkSize(payloadSize); !checked) return checked.error();
  ElfSegmentPlan plan;
  // At least one 4 KiB page, raised below to the largest alignment among the program's own
  // segments.
  plan.alignment = 0x1000;
  uint64_t end = 0;
  for (const ProgramHeader& h : elf.programHeaders) {
    if (h.type != ptLoad) continue;
    // Refuses alignment 0 as well. The size is compared with what is left below the top, so adding
    // it to the address afterwards cannot wrap.
    if (!isPowerOfTwo(h.alignment) || h.address > highestAddress || h.memorySize > highestAddress - h.address) {
      return notInstaller(InstallerKind::linux, "sus segmentos no son válidos");
    }
    plan.alignment = std::max(plan.alignment, h.alignment);
    end = std::max(end, h.address + h.memorySize);
  }
  // With alignments of at most 2^30 and segment ends of at most 2^47, the sums below stay far from
  // overflowing 64 bits.
  if (plan.alignment > (uint64_t{1} << 30)) return notInstaller(InstallerKind::linux, "sus segmentos no son válidos");
  // The file offset and the address agree modulo the alignment, as the loader requires;
  // the segment maps from the file's current end, with no padding before it.
  plan.offset = image.size();
  // With segments ending at 0x405678, a file of 0x12345 bytes and alignment 0x1000, this is
  // 0x406000 + 0x345 = 0x406345, which has the same remainder as the file offset.
  plan.address = alignUp(end, plan.alignment) + plan.offset % plan.alignment;
  if (plan.address + payloadSize > highestAddress) return Error("con el paquete el programa no cabría en memoria");
  return plan;
}

// `plan` must come from this same image, because the payload is appended where plan.offset says
// the file ends. No padding follows it, since parseElf() wants the segment to reach the end of the
// file.
std::vector<uint8_t> elfWithPayload(std::vector<uint8_t> image, const ElfLayout& elf, const ElfSegmentPlan& plan,
                                    std::span<const uint8_t> payload) {
  putProgramHeader(image, elf, ptLoad, plan.offset, plan.address, payload.size(), plan.alignment);
  putSlot(image, elf.slotOffset, {static_cast<int64_t>(plan.address - elf.slotAddress), payload.size(),
                                   elf.slot.builtInSize});
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

// ---- Both -----------------------------------------------------------------------

Result<std::vector<uint8_t>> strippedImage(std::span<const uint8_t> file, InstallerKind kind) {
  if (kind == InstallerKind::windows) {
    auto pe = parsePe(file);
    if (!pe) return pe.error();
    // Applies even when there is no payload to remove, since peWithoutPayload() rewrites the
    // checksum in that case too.
    if (auto unsigned_ = checkUnsigned(*pe); !unsigned_) return unsigned_.error();
    return peWithoutPayload(file, *pe);
  }
  auto elf = parseElf(file);
  if (!elf) return elf.error();
  return elfWithoutPayload(file, *elf);
}

// `base` without its added payload, then with `payload` (or, without `payload`, only
// planned for `payloadSize` bytes).
Result<std::vector<uint8_t>> addPayload(std::span<const uint8_t> base, InstallerKind kind, uint64_t payloadSize,
                                        const std::span<const uint8_t>* payload) {
  // A base that already carries a payload has it replaced, so an installer written earlier can
  // serve as a base.
  auto image = strippedImage(base, kind);
  if (!image) return image.error();
  if (kind == InstallerKind::windows) {
    auto pe = parsePe(*image);
    if (!pe) return pe.error();
    auto plan = planPeSection(*image, *pe, payloadSize);
    if (!plan) return plan.error();
    // An empty vector here means that the payload fits; checkPayloadFits() looks only at whether
    // there was an error.
    if (payload == nullptr) return std::vector<uint8_t>();
    // The layout's spans point into the buffer moved here, which may be reallocated when the
    // payload is appended. peWithPayload() therefore uses only offsets, sizes and the decoded slot
    // from the layout; the ELF path below follows the same rule.
    return peWithPayload(std::move(*image), *pe, *plan, *payload);
  }
  auto elf = parseElf(*image);
  if (!elf) return elf.error();
  auto plan = planElfSegment(*image, *elf, payloadSize);
  if (!plan) return plan.error();
  if (payload == nullptr) return std::vector<uint8_t>();
  return elfWithPayload(std::move(*image), *elf, *plan, *payload);
}

}  // namespace

std::string kindName(InstallerKind kind) { return kind == InstallerKind::windows ? "de Windows" : "de Linux"; }

bool looksLikeExecutable(std::span<const uint8_t> file) {
  const View view(file);
  // Looks at the first bytes only, so a true result does not mean that the file is an installer or
  // even a complete program.
  return view.holds(0, "MZ") || view.holds(0, "\x7f" "ELF");
}

Result<InstallerImage> readInstaller(std::span<const uint8_t> file, InstallerKind kind) {
  InstallerImage image;
  image.kind = kind;
  if (kind == InstallerKind::windows) {
    auto pe = parsePe(file);
    if (!pe) return pe.error();
    image.payloadAdded = pe->slot.addedSize != 0;
    // An added payload takes the place of the built-in one, which stays in the program but is no
    // longer the one reported.
    image.payload = image.payloadAdded ? pe->added : pe->builtIn;
  } else {
    auto elf = parseElf(file);
    if (!elf) return elf.error();
    image.payloadAdded = elf->slot.addedSize != 0;
    image.payload = image.payloadAdded ? elf->added : elf->builtIn;
  }
  return image;
}

Result<InstallerImage> readInstaller(std::span<const uint8_t> file) {
  // Whatever does not begin with "MZ" is tried as a Linux program, so a file of neither kind is
  // refused with the Linux message.
  return readInstaller(file, View(file).holds(0, "MZ") ? InstallerKind::windows : InstallerKind::linux);
}

Result<void> checkPayloadFits(std::span<const uint8_t> base, InstallerKind kind, uint64_t payloadSize) {
  // Takes the same path as installerWithPayload() up to the plan, so both refuse the same bases
  // and sizes for the same reasons.
  auto planned = addPayload(base, kind, payloadSize, nullptr);
  if (!planned) return planned.error();
  return success();
}

Result<std::vector<uint8_t>> installerWithPayload(std::span<const uint8_t> base, InstallerKind kind,
                                                  std::span<const uint8_t> payload) {
  return addPayload(base, kind, payload.size(), &payload);
}

Result<std::vector<uint8_t>> installerWithoutPayload(std::span<const uint8_t> file, InstallerKind kind) {
  return strippedImage(file, kind);
}

uint32_t peChecksum(std::span<const uint8_t> image, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    // Skips the two words of the checksum field, which works because its offset is even: parsePe()
    // requires the signature at a multiple of 8, and the field lies 88 bytes after it.
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    // In a file of odd length the last byte counts as a word whose high half is 0.
    const uint32_t word = image[i] | (i + 1 < image.size() ? uint32_t{image[i + 1]} << 8 : 0);
    sum += word;
    // Adds the carry back in at once, so the sum stays within 16 bits: 0xFFFF + 0x0002 = 0x10001
    // becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after the folding, so the result can be wider than 16 bits: a sum of
  // 0x1234 in a file of 0x20000 bytes gives 0x21234.
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace quillmere
