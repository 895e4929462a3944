// The translation's version and team written into this build's installer and read
// back: the Windows version resource by a reader of the test's own (and, under Wine,
// by Windows' own version functions), the Linux record through the image; passed on
// by a base; an installer made before, as a base.
#include "tools/qlpatch/installer/version_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "patcher/platform/file_system.h"
#include "patcher/platform/utf16.h"
#include "tests/support/container_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/installer/installer_image.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillmere {
namespace {

using testing::format1::OperationStream;

Bytes builtInstaller() { return testing::readFile(QUILLMERE_BUILT_INSTALLER); }
InstallerKind kindOf(const Bytes& file) { return file.at(0) == 'M' ? InstallerKind::windows : InstallerKind::linux; }
Bytes singlePatch() { return testing::format1::containerFor("fr", "es", OperationStream().insert("es").end()); }
Bytes otherPatch() { return testing::format1::containerFor("fr2", "es2", OperationStream().insert("es2").end()); }

// A version resource as a reader walks it: every node by its wLength, checked to lie
// within its parent, each child on a 4-byte boundary; the strings by their key.
struct VersionTree {
  bool sound = true;
  uint32_t size = 0;  // the root's wLength
  uint32_t productMs = 0, productLs = 0, fileMs = 0, fileLs = 0;
  std::map<std::string, std::string> strings;  // up to the first NUL
  std::map<std::string, uint32_t> rooms;       // wValueLength
};

uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t u32(const Bytes& b, size_t at) { return u16(b, at) | uint32_t{u16(b, at + 2)} << 16; }
size_t align4(size_t at, size_t start) { return start + (at - start + 3) / 4 * 4; }

void walk(const Bytes& file, size_t root, size_t at, size_t end, int depth, VersionTree& tree) {
  const size_t length = u16(file, at);
  const size_t valueLength = u16(file, at + 2);
  const size_t nodeEnd = at + length;
  if (length < 6 || nodeEnd > end) {
    tree.sound = false;
    return;
  }
  std::u16string key;
  size_t p = at + 6;
  for (; u16(file, p) != 0; p += 2) key.push_back(u16(file, p));
  const std::string name = utf16ToUtf8(key);
  size_t value = align4(p + 2, root);
  size_t children = value;
  if (depth == 0) {
    tree.size = static_cast<uint32_t>(length);
    tree.fileMs = u32(file, value + 8);
    tree.fileLs = u32(file, value + 12);
    tree.productMs = u32(file, value + 16);
    tree.productLs = u32(file, value + 20);
    children = align4(value + valueLength, root);
  } else if (depth == 3) {
    std::u16string text;
    for (size_t q = value; q + 1 < nodeEnd && u16(file, q) != 0; q += 2) text.push_back(u16(file, q));
    tree.strings[name] = utf16ToUtf8(text);
    tree.rooms[name] = static_cast<uint32_t>(valueLength);
    if (value + 2 * valueLength != nodeEnd) tree.sound = false;
    return;
  } else if (name == "VarFileInfo") {
    return;
  }
  for (size_t child = children; child < nodeEnd; child = align4(child + u16(file, child), root)) {
    if (u16(file, child) == 0) {
      tree.sound = false;  // a walker would loop here
      return;
    }
    walk(file, root, child, nodeEnd, depth + 1, tree);
  }
}

VersionTree readTree(const Bytes& file) {
  const std::u16string key = u"VS_VERSION_INFO";
  const Bytes needle(reinterpret_cast<const uint8_t*>(key.data()),
                     reinterpret_cast<const uint8_t*>(key.data()) + key.size() * 2);
  const auto found = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  VersionTree tree;
  if (found == file.end()) {
    tree.sound = false;
    return tree;
  }
  const size_t root = static_cast<size_t>(found - file.begin()) - 6;
  walk(file, root, root, file.size(), 0, tree);
  return tree;
}

TEST(VersionResourceTest, WrittenReadBackAndPassedOnByABase) {
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  const Translation first{"1.1", "Equipo Ñandú"};
  auto written = installerWithPayload(base, kind, singlePatch(), first);
  ASSERT_TRUE(written.ok()) << written.error().message();
  auto read = readInstaller(*written, kind);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->translation, first);
  EXPECT_EQ(Bytes(read->payload.begin(), read->payload.end()), singlePatch());
  // The program is the base's with its strings rewritten, and nothing moved.
  const Bytes plain = *installerWithPayload(base, kind, singlePatch());
  EXPECT_EQ(*installerWithoutPayload(*written, kind),
            *programWithTranslation(*installerWithoutPayload(base, kind), kind, first));

  // Given again only in part, the rest is the base's; given nothing, all of it.
  const Translation second{"1.2-beta", std::nullopt};
  auto passed = installerWithPayload(*written, kind, otherPatch(), second);
  ASSERT_TRUE(passed.ok()) << passed.error().message();
  EXPECT_EQ(readInstaller(*passed, kind)->translation, (Translation{"1.2-beta", "Equipo Ñandú"}));
  auto again = installerWithPayload(*passed, kind, singlePatch());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(readInstaller(*again, kind)->translation, (Translation{"1.2-beta", "Equipo Ñandú"}));

  if (kind == InstallerKind::windows) {
    EXPECT_EQ(written->size(), plain.size());
    const VersionTree built = readTree(base);
    const VersionTree tree = readTree(*written);
    EXPECT_TRUE(built.sound);
    EXPECT_TRUE(tree.sound);
    EXPECT_EQ(tree.size, built.size);
    EXPECT_EQ(built.strings.at("ProductVersion"), "1.0.0");
    EXPECT_EQ(built.strings.at("CompanyName"), "Traducción de Quillmere al español");
    EXPECT_EQ(readInstaller(base)->translation, (Translation{"1.0.0", "Traducción de Quillmere al español"}));
    EXPECT_EQ(tree.strings.at("ProductVersion"), "1.1");
    EXPECT_EQ(tree.strings.at("CompanyName"), "Equipo Ñandú");
    EXPECT_EQ(tree.strings.at("FileVersion"), "1.0.0");
    EXPECT_EQ(tree.rooms.at("ProductVersion"), maxVersionLength + 1);
    EXPECT_EQ(tree.rooms.at("CompanyName"), maxTeamLength + 1);
    EXPECT_EQ(tree.rooms, built.rooms);
    EXPECT_EQ(tree.productMs, 0x00010001u);
    EXPECT_EQ(tree.productLs, 0u);
    EXPECT_EQ(tree.fileMs, built.fileMs);
    EXPECT_EQ(tree.fileLs, built.fileLs);
    // A version that is not numeric leaves the numbers as they were.
    const VersionTree beta = readTree(*passed);
    EXPECT_EQ(beta.strings.at("ProductVersion"), "1.2-beta");
    EXPECT_EQ(beta.productMs, 0x00010001u);
    const VersionTree numbered = readTree(*installerWithPayload(base, kind, singlePatch(), {"2.3.4.5", std::nullopt}));
    EXPECT_EQ(numbered.productMs, 0x00020003u);
    EXPECT_EQ(numbered.productLs, 0x00040005u);
    // Longest of both, and their room is full.
    const Translation longest{std::string(maxVersionLength, '7'), std::string(maxTeamLength, 'e')};
    EXPECT_EQ(readTree(*installerWithPayload(base, kind, singlePatch(), longest)).strings.at("CompanyName"),
              *longest.team);
  } else {
    // Nothing given: the segment ends with the payload, as before.
    EXPECT_TRUE(readInstaller(plain, kind)->translation.empty());
    EXPECT_EQ(plain.size(), installerWithoutPayload(base, kind)->size() + singlePatch().size());
    const std::vector<uint8_t> record = encodeTranslationRecord(first);
    EXPECT_EQ(written->size(), plain.size() + record.size());
    EXPECT_TRUE(std::equal(record.begin(), record.end(), written->end() - static_cast<ptrdiff_t>(record.size())));
    // Bytes after the payload that are no record are refused.
    Bytes damaged = *written;
    damaged.back() ^= 0x80;
    EXPECT_FALSE(readInstaller(damaged, kind).ok());
  }
}

#ifdef _WIN32
// Windows' own reading (Wine's here), as Explorer and antivirus software read the file.
TEST(VersionResourceTest, WindowsReadsWhatWasWritten) {
  testing::TempDir dir;
  auto written = installerWithPayload(builtInstaller(), InstallerKind::windows, singlePatch(),
                                      {"1.1.0.2", "Equipo Ñandú"});
  ASSERT_TRUE(written.ok()) << written.error().message();
  testing::writeFile(dir / "instalador.exe", *written);
  const std::u16string wide = utf8ToUtf16(dir / "instalador.exe");
  const std::wstring path(wide.begin(), wide.end());
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_NE(size, 0u);
  std::vector<uint8_t> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  const auto string = [&](const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\0c0a04b0\\") + name;
    if (!VerQueryValueW(data.data(), query.c_str(), &value, &length)) return std::string("(none)");
    const std::u16string text(static_cast<const char16_t*>(value));
    return utf16ToUtf8(text);
  };
  EXPECT_EQ(string(L"ProductVersion"), "1.1.0.2");
  EXPECT_EQ(string(L"CompanyName"), "Equipo Ñandú");
  EXPECT_EQ(string(L"FileDescription"), "Parche en español de Quillmere");
  void* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &fixed, &fixedLength));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwProductVersionMS, 0x00010001u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00000002u);
}

// An installer built before the room was reserved: a base as before without a version,
// and the room its strings took for one.
TEST(VersionResourceTest, AnOldBaseWithoutRoom) {
  const Bytes old = testing::readFile(QUILLMERE_OLD_RESOURCE_INSTALLER);
  const Translation defaults{"1.0.0", "Traducción de Quillmere al español"};
  EXPECT_EQ(readTree(old).rooms.at("ProductVersion"), 6u);
  auto plain = installerWithPayload(old, InstallerKind::windows, singlePatch());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(readInstaller(*plain)->translation, defaults);
  auto fits = installerWithPayload(old, InstallerKind::windows, singlePatch(), {"1.1.0", std::nullopt});
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  EXPECT_EQ(readTree(*fits).strings.at("ProductVersion"), "1.1.0");
  EXPECT_TRUE(readTree(*fits).sound);
  auto refused = installerWithPayload(old, InstallerKind::windows, singlePatch(), {"1.1.0-beta", std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind(
                "su recurso de versión solo tiene sitio para la versión de la traducción de hasta 5 caracteres", 0),
            0u)
      << refused.error().message();
}
#endif

}  // namespace
}  // namespace quillmere
