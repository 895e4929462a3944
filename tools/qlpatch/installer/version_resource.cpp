/*
 * Finds the version resource inside a Windows image, reads its product version and company name,
 * and rewrites them in place. findVersionResource goes from the resource directory to the version
 * tree and returns a VersionResource of file offsets and room sizes. readVersionResource and
 * writeVersionResource use those offsets without checking them again, so they need the same file,
 * or one laid out identically. Nothing here updates the image's checksum after a write.
 */
#include "tools/qlpatch/installer/version_resource.h"

#include <string_view>

#include "patcher/platform/utf16.h"
#include "tools/qlpatch/installer/image_view.h"

namespace quillmere {
namespace {

using namespace image;

constexpr uint32_t versionType = 16;
constexpr uint32_t versionName = 1;
// VS_FIXEDFILEINFO has to open with this signature and be exactly 52 bytes long, or
// findVersionResource rejects the resource.
constexpr uint32_t fixedSignature = 0xFEEF04BD;
constexpr uint32_t fixedSize = 52;

// The entry of `id` in the resource directory at `at` (relative to the resources'
// start): its offset, with the subdirectory bit; the first entry when `id` is 0.
std::optional<uint32_t> directoryEntry(const View& resources, uint64_t at, uint32_t id) {
  if (!resources.has(at, 16)) return std::nullopt;
  const uint32_t named = resources.u16(at + 12);
  const uint32_t numbered = resources.u16(at + 14);
  if (!resources.has(at + 16, (uint64_t{named} + numbered) * 8)) return std::nullopt;
  // Named entries come first in a directory and are skipped, since they are not identified by a
  // number; `id` 0 therefore takes the first numbered entry.
  for (uint32_t i = named; i < named + numbered; ++i) {
    const uint64_t entry = at + 16 + uint64_t{i} * 8;
    if (id == 0 || resources.u32(entry) == id) return resources.u32(entry + 4);
  }
  return std::nullopt;
}

// One node of the version tree: wLength, wValueLength, wType, its key, then its value
// and its children, each on a 4-byte boundary from the resource's start.
struct Node {
  uint64_t start = 0;
  uint64_t end = 0;  // start + wLength
  uint32_t valueLength = 0;
  uint32_t type = 0;
  std::u16string key;
  uint64_t value = 0;  // where the value starts
};

// `limit` is the end of the parent, or of the resource for the root. The returned `value` can lie
// past `end` when the key fills the node, so callers compare it with `end` before reading there.
std::optional<Node> readNode(const View& tree, uint64_t start, uint64_t limit) {
  if (start + 6 > limit) return std::nullopt;
  Node node;
  node.start = start;
  node.end = start + tree.u16(start);
  node.valueLength = tree.u16(start + 2);
  node.type = tree.u16(start + 4);
  // A length under 6 could not cover the node's own header. Refusing it, zero included, also
  // guarantees that the loop in children() moves forward.
  if (node.end > limit || node.end < start + 6) return std::nullopt;
  uint64_t at = start + 6;
  for (;; at += 2) {
    // The key's NUL has to lie inside the node too, so an unterminated key is refused and not read
    // on into the next node.
    if (at + 2 > node.end) return std::nullopt;
    const char16_t unit = tree.u16(at);
    if (unit == 0) break;
    node.key.push_back(unit);
  }
  // For "CompanyName", 11 units from start + 6 put the NUL at start + 28; the value then begins at
  // start + 30 rounded up, start + 32.
  node.value = alignUp(at + 2, 4);
  return node;
}

// The nodes within [from, end), each 4-byte aligned; nullopt when one overruns.
std::optional<std::vector<Node>> children(const View& tree, uint64_t from, uint64_t end) {
  std::vector<Node> nodes;
  // Padding after the last child can carry `at` to `end` or past it, which ends the loop normally.
  // A `from` already at or past `end` gives an empty list, not a failure.
  for (uint64_t at = alignUp(from, 4); at < end; ) {
    auto node = readNode(tree, at, end);
    if (!node) return std::nullopt;
    nodes.push_back(*node);
    at = alignUp(node->end, 4);
  }
  return nodes;
}

}  // namespace

std::optional<VersionResource> findVersionResource(std::span<const uint8_t> file, uint64_t sectionOffset,
                                                   uint32_t sectionAddress, uint32_t sectionSize,
                                                   uint32_t directoryAddress) {
  // The order matters: the first test keeps the unsigned subtraction in the second from wrapping
  // round.
  if (directoryAddress < sectionAddress || directoryAddress - sectionAddress >= sectionSize) return std::nullopt;
  const View section(View(file).bytes(sectionOffset, sectionSize));
  const uint64_t root = directoryAddress - sectionAddress;
  const View resources(section.bytes(root, section.size() - root));
  const auto pick = [&](uint64_t at, uint32_t id, bool subdirectory) -> std::optional<uint64_t> {
    auto entry = directoryEntry(resources, at, id);
    // The top bit tells a subdirectory from a data entry. Each level states which it expects, so a
    // tree of another depth is refused, and the bit is masked off to leave the offset.
    if (!entry || ((*entry >> 31) != 0) != subdirectory) return std::nullopt;
    return *entry & 0x7FFFFFFF;
  };
  // The levels are type, name and language, and the first numbered language is taken whichever it
  // is.
  auto names = pick(0, versionType, true);
  auto languages = names ? pick(*names, versionName, true) : std::nullopt;
  auto data = languages ? pick(*languages, 0, false) : std::nullopt;
  if (!data || !resources.has(*data, 16)) return std::nullopt;
  const uint32_t address = resources.u32(*data);
  const uint32_t size = resources.u32(*data + 4);
  // The data entry holds an address in the mapped image, unlike the directory offsets, which count
  // from the start of the resources. It is checked against the section before being turned into a
  // file offset.
  if (address < sectionAddress || !section.has(address - sectionAddress, size)) return std::nullopt;
  const uint64_t treeOffset = sectionOffset + (address - sectionAddress);
  // Nodes are aligned from the resource's start, but readNode and children align file offsets; the
  // two agree only when the tree starts on a multiple of 4.
  if (treeOffset % 4 != 0) return std::nullopt;
  // Offsets below are the file's; the tree is read through a view of the whole file
  // bounded by the resource's size.
  const View tree(file);
  auto top = readNode(tree, treeOffset, treeOffset + size);
  if (!top || top->key != u"VS_VERSION_INFO" || top->valueLength != fixedSize ||
      top->value + fixedSize > top->end || tree.u32(top->value) != fixedSignature) {
    return std::nullopt;
  }
  VersionResource resource;
  resource.fixedOffset = top->value;
  auto blocks = children(tree, top->value + fixedSize, top->end);
  if (!blocks) return std::nullopt;
  // Without a StringFileInfo block the resource is still returned, with neither string set;
  // writing a version or team to it then fails.
  for (const Node& block : *blocks) {
    if (block.key != u"StringFileInfo") continue;
    auto tables = children(tree, block.value, block.end);
    if (!tables || tables->empty()) return std::nullopt;
    // The first table, the one readers take for the resource's language.
    auto strings = children(tree, tables->front().value, tables->front().end);
    if (!strings) return std::nullopt;
    for (const Node& string : *strings) {
      // A string's value fills its node, so it is rewritten within its length.
      if (string.type != 1 || string.valueLength == 0 || string.value + uint64_t{string.valueLength} * 2 != string.end) {
        continue;
      }
      // valueLength counts UTF-16 units with the NUL, so a room of 33 is 66 bytes and holds a text
      // of up to 32 units.
      const VersionString found{string.value, string.valueLength};
      if (string.key == u"ProductVersion") resource.productVersion = found;
      if (string.key == u"CompanyName") resource.companyName = found;
    }
  }
  return resource;
}

Translation readVersionResource(std::span<const uint8_t> file, const VersionResource& resource) {
  const View view(file);
  const auto text = [&](const std::optional<VersionString>& string) -> std::optional<std::string> {
    if (!string) return std::nullopt;
    std::u16string units;
    // The room bounds the loop even if no NUL is found. A string that starts with a NUL gives an
    // empty text, while one the resource lacks gives nullopt.
    for (uint32_t i = 0; i < string->room && view.u16(string->offset + 2 * i) != 0; ++i) {
      units.push_back(view.u16(string->offset + 2 * i));
    }
    return utf16ToUtf8(units);
  };
  return {text(resource.productVersion), text(resource.companyName)};
}

Result<void> writeVersionResource(std::vector<uint8_t>& image, const VersionResource& resource,
                                  const Translation& given) {
  struct Write {
    const std::optional<std::string>& text;
    const std::optional<VersionString>& string;
    std::string_view what;
  };
  const Write writes[] = {{given.version, resource.productVersion, "la versión de la traducción"},
                          {given.team, resource.companyName, "el nombre del equipo"}};
  // Both texts are checked before either is written, so a team that does not fit cannot leave a
  // new version behind in `image`.
  for (const Write& write : writes) {
    if (!write.text) continue;
    if (!write.string) {
      return Error("su recurso de versión no tiene sitio para " + std::string(write.what));
    }
    // The extra unit is the NUL. With a room of 6, "1.1.0" needs 6 and fits, while "1.1.0-beta"
    // needs 11 and is refused.
    if (utf8ToUtf16(*write.text).size() + 1 > write.string->room) {
      return Error("su recurso de versión solo tiene sitio para " + std::string(write.what) + " de hasta " +
                   std::to_string(write.string->room - 1) +
                   " caracteres (un instalador hecho antes de reservarlo; usa como base el de esta versión de qlpatch)");
    }
  }
  for (const Write& write : writes) {
    if (!write.text) continue;
    std::u16string units = utf8ToUtf16(*write.text);
    // Padding to the full room clears what a longer old text would leave behind; the check above
    // ensures that resize never cuts the new one.
    units.resize(write.string->room, u'\0');
    for (size_t i = 0; i < units.size(); ++i) put(image, write.string->offset + 2 * i, units[i], 2);
  }
  if (given.version) {
    if (auto numbers = numericVersion(*given.version)) {
      put(image, resource.fixedOffset + 16, uint32_t{(*numbers)[0]} << 16 | (*numbers)[1], 4);
      put(image, resource.fixedOffset + 20, uint32_t{(*numbers)[2]} << 16 | (*numbers)[3], 4);
    }
  }
  return success();
}

}  // namespace quillmere
