// The installer's image edited in memory, on a table of base files: the installer of
// this build (an ELF program natively, a PE one in the Windows build), the same
// carrying a payload already, cut short, damaged in the ways that matter, another
// program of this build (qlpatch), and files that are no program at all.
#include "tools/qlpatch/installer/installer_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "patcher/patch/bundle.h"
#include "tests/support/container_builder.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/installer/payload_file.h"
#include "tools/qlpatch/installer/pe_image.h"

namespace quillmere {
namespace {

using testing::format1::OperationStream;
using testing::TempDir;

Bytes builtInstaller() { return testing::readFile(QUILLMERE_BUILT_INSTALLER); }
Bytes otherProgram() { return testing::readFile(QUILLMERE_BUILT_QLPATCH); }

// One byte is enough here because the file is known to be a program of this build. at() throws on
// an empty file instead of guessing a kind.
InstallerKind kindOf(const Bytes& file) { return file.at(0) == 'M' ? InstallerKind::windows : InstallerKind::linux; }

Bytes singlePatch() { return testing::format1::containerFor("fr", "es", OperationStream().insert("es").end()); }
Bytes bundlePatch() {
  return testing::makeBundle({{"Steam 1.0.3", singlePatch()},
                              {"GOG", testing::format1::containerFor("fr2", "es2", OperationStream().insert("es2").end())}});
}

uint32_t u32At(const Bytes& bytes, size_t offset) {
  // The top byte is widened to unsigned before its shift: as an int, 0x80 or more shifted by 24
  // would land in the sign bit.
  return bytes.at(offset) | bytes.at(offset + 1) << 8 | bytes.at(offset + 2) << 16 | uint32_t{bytes.at(offset + 3)} << 24;
}
void putU32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Offsets of a PE file's headers.
size_t peOptionalHeader(const Bytes& file) { return u32At(file, 60) + 24; }
// Where one more section header would go. With the signature at 128, an optional header of 240
// bytes and 6 sections: 132 + 20 + 240 + 6 * 40 = 632.
size_t peSectionTableEnd(const Bytes& file) {
  const size_t coff = u32At(file, 60) + 4;
  const size_t sections = file.at(coff + 2) | file.at(coff + 3) << 8;
  const size_t optionalSize = file.at(coff + 16) | file.at(coff + 17) << 8;
  return coff + 20 + optionalSize + sections * 40;
}

TEST(InstallerImageTest, TheBuiltInstallerCarriesItsBuiltInPayload) {
  const Bytes base = builtInstaller();
  auto image = readInstaller(base, kindOf(base));
  ASSERT_TRUE(image.ok()) << image.error().message();
  // A freshly built installer has an empty slot, so the payload found must be the one built into
  // it, and it must parse.
  EXPECT_FALSE(image->payloadAdded);
  EXPECT_TRUE(parsePayload(image->payload).ok());
  // Without an added payload the image is what the build wrote, byte for byte: the
  // linker's PE checksum is the one qlpatch computes.
  auto program = installerWithoutPayload(base, kindOf(base));
  ASSERT_TRUE(program.ok()) << program.error().message();
  EXPECT_EQ(*program, base);
}

TEST(InstallerImageTest, APayloadAddedIsReadBackAndTheProgramStaysTheBases) {
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  // A single patch and a bundle both go through, as the image editors treat the payload as plain
  // bytes.
  for (const Bytes& patch : {singlePatch(), bundlePatch()}) {
    auto written = installerWithPayload(base, kind, patch);
    ASSERT_TRUE(written.ok()) << written.error().message();
    auto image = readInstaller(*written, kind);
    ASSERT_TRUE(image.ok()) << image.error().message();
    EXPECT_TRUE(image->payloadAdded);
    EXPECT_EQ(Bytes(image->payload.begin(), image->payload.end()), patch);
    // Both sides are stripped, so this shows that adding a payload changed nothing in the program
    // that removing it does not put back.
    EXPECT_EQ(*installerWithoutPayload(*written, kind), *installerWithoutPayload(base, kind));
    // The same base and patch give the same bytes.
    EXPECT_EQ(*installerWithPayload(base, kind, patch), *written);
    if (kind == InstallerKind::windows) {
      // CheckSum lies 64 bytes into the optional header. peChecksum() leaves those four bytes out,
      // so it can be run again on the finished file and compared with what is stored there.
      const size_t checksum = peOptionalHeader(*written) + 64;
      EXPECT_EQ(u32At(*written, checksum), peChecksum(*written, checksum));
    }
  }
}

// The bundle goes in first and the single patch second, so any bytes, header or size left from the
// first payload would make the result differ from adding the patch to the bare base.
TEST(InstallerImageTest, APayloadAddedBeforeIsReplacedNotStacked) {
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  auto first = installerWithPayload(base, kind, bundlePatch());
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = installerWithPayload(*first, kind, singlePatch());
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, *installerWithPayload(base, kind, singlePatch()));
  EXPECT_EQ(second->size(), installerWithPayload(base, kind, singlePatch())->size());
}

TEST(InstallerImageTest, BasesThatAreRefused) {
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  const InstallerKind otherKind = kind == InstallerKind::windows ? InstallerKind::linux : InstallerKind::windows;
  const std::string notOurs = "no es el instalador " + kindName(kind) + " de este proyecto: ";
  struct Row {
    std::string name;
    Bytes file;
    InstallerKind kind;
    std::string message;  // the start of the error's message
  };
  std::vector<Row> rows = {
      {"empty", {}, kind, notOurs + "no es un ejecutable"},
      {"text", testing::bytesOf("QLPATCH1 no soy un programa"), kind, notOurs + "no es un ejecutable"},
      {"a patch", singlePatch(), kind, notOurs + "no es un ejecutable"},
      {"another program of this build", otherProgram(), kind, notOurs + "no tiene la"},
      {"the installer taken for the other kind", base, otherKind,
       "no es el instalador " + kindName(otherKind) + " de este proyecto: no es un ejecutable"},
  };
  Bytes trailing = base;
  trailing.push_back(0);
  rows.push_back({"a byte after the image", trailing, kind, notOurs + "tiene datos tras"});
  for (size_t size : {size_t{2}, size_t{63}, size_t{64}, size_t{200}, size_t{1000}, base.size() / 2, base.size() - 1}) {
    rows.push_back({"cut to " + std::to_string(size) + " bytes", Bytes(base.begin(), base.begin() + size), kind,
                    notOurs});
  }
  if (kind == InstallerKind::windows) {
    Bytes signedFile = base;
    const size_t security = peOptionalHeader(base) + 112 + 4 * 8;
    putU32(signedFile, security, static_cast<uint32_t>(base.size()));
    putU32(signedFile, security + 4, 8);
    signedFile.insert(signedFile.end(), {8, 0, 0, 0, 0, 2, 2, 0});
    rows.push_back({"signed", signedFile, kind, "lleva una firma digital, que dejaría de valer"});
    // A certificate table that is not the file's end: bytes after it.
    Bytes afterCertificate = signedFile;
    afterCertificate.push_back(0);
    rows.push_back({"data after the certificate table", afterCertificate, kind, notOurs + "tiene datos tras"});
    Bytes misplacedCertificate = signedFile;
    putU32(misplacedCertificate, security, static_cast<uint32_t>(base.size()) - 8);
    rows.push_back({"a certificate table inside the image", misplacedCertificate, kind,
                    notOurs + "su tabla de certificados"});
    Bytes noRoom = base;
    noRoom.at(peSectionTableEnd(base)) = 1;
    rows.push_back({"no room for one more section header", noRoom, kind, "su cabecera no tiene sitio"});
  } else {
    // The payload note's own program header made into an empty one.
    Bytes noReservedHeader = base;
    const size_t programHeaders = u32At(base, 32);
    const size_t count = base.at(56) | base.at(57) << 8;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = programHeaders + i * 56;
      if (u32At(base, at) == 4 && base.at(at + 48) == 16) putU32(noReservedHeader, at, 0);
    }
    rows.push_back({"no program header for the payload", noReservedHeader, kind, notOurs + "no tiene la cabecera"});
  }
  auto withPayload = installerWithPayload(base, kind, singlePatch());
  ASSERT_TRUE(withPayload.ok()) << withPayload.error().message();
  Bytes cutPayload = *withPayload;
  cutPayload.pop_back();
  rows.push_back({"its added payload cut short", cutPayload, kind, ""});
  if (kind == InstallerKind::windows) {
    // Each refused for what is wrong with it.
    Bytes certificateAtTheEnd = base;
    const size_t security = peOptionalHeader(base) + 112 + 4 * 8;
    putU32(certificateAtTheEnd, security, static_cast<uint32_t>(base.size()));
    putU32(certificateAtTheEnd, security + 4, 8);
    rows.push_back({"a certificate table past the file's end", certificateAtTheEnd, kind,
                    notOurs + "el archivo está cortado"});
    Bytes noInitializedData = *withPayload;
    putU32(noInitializedData, peOptionalHeader(base) + 8, 0);
    rows.push_back({"an initialized data size of 0 under an added payload", noInitializedData, kind,
                    notOurs + "su tamaño de datos inicializados no concuerda con sus secciones"});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto read = readInstaller(row.file, row.kind);
    auto written = installerWithPayload(row.file, row.kind, singlePatch());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message().rfind(row.message, 0), 0u) << written.error().message();
    // Only adding is refused there: a signed installer's payload still reads.
    if (row.name == "no room for one more section header" || row.name == "signed") {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(Bytes(read->payload.begin(), read->payload.end()),
                Bytes(readInstaller(base)->payload.begin(), readInstaller(base)->payload.end()));
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), written.error().message());
    }
  }
}

TEST(InstallerImageTest, APayloadOf4GiBIsRefused) {
  const Bytes base = builtInstaller();
  const InstallerKind kind = kindOf(base);
  // Only the size is passed, so these limits are tried without allocating gigabytes.
  EXPECT_TRUE(checkPayloadFits(base, kind, 1 << 20).ok());
  // The first size past maxAddedPayloadSize. Cut to 32 bits it would be 0 and fail as an empty
  // payload, with another message.
  EXPECT_TRUE(checkPayloadFits(base, kind, 0x1'0000'0000).error().message().find("4 GiB") != std::string::npos);
  // Cut to 32 bits this would be 1 GiB, a size that could pass, so it shows that the full 64-bit
  // value is compared.
  EXPECT_TRUE(checkPayloadFits(base, kind, uint64_t{5} << 30).error().message().find("4 GiB") != std::string::npos);
  if (kind == InstallerKind::windows) {
    // Less than 4 GiB, but the image would outgrow the 32-bit sizes of its headers.
    EXPECT_TRUE(checkPayloadFits(base, kind, 0xFFFF'F000).error().message().find("4 GiB") != std::string::npos);
  } else {
    // The largest payload allowed still fits an ELF64 image, whose header sizes are 64 bits wide.
    EXPECT_TRUE(checkPayloadFits(base, kind, 0xFFFF'FFFF).ok());
  }
  // A size of 0 in the slot means that nothing was added, so an empty payload could not be told
  // from none.
  EXPECT_FALSE(checkPayloadFits(base, kind, 0).ok());
}

TEST(InstallerImageTest, PeChecksum) {
  // Words 0x0001 and 0xFFFF carry into 0x0001; the field at 4 is left out; the odd
  // last byte counts as a word; then the length, 9.
  const Bytes image = {0x01, 0x00, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0x05};
  EXPECT_EQ(peChecksum(image, 4), 0x0006u + 9);
  EXPECT_EQ(peChecksum(Bytes{}, 0), 0u);
  // The field offset lies past the end, so nothing is left out. 0xFFFF + 0xFFFF = 0x1FFFE folds to
  // 0xFFFF, and the length is added after folding, which gives 0x10003.
  EXPECT_EQ(peChecksum(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 8), 0xFFFFu + 4);
}

TEST(InstallerImageTest, ThePayloadFileOfAPatchABundleAndAnInstaller) {
  TempDir dir;
  const Bytes base = builtInstaller();
  auto written = installerWithPayload(base, kindOf(base), bundlePatch());
  ASSERT_TRUE(written.ok());
  testing::writeFile(dir / "patch", singlePatch());
  testing::writeFile(dir / "bundle", bundlePatch());
  testing::writeFile(dir / "base", base);
  testing::writeFile(dir / "installer", *written);
  testing::writeFile(dir / "qlpatch", otherProgram());
  // A patch and a bundle come back whole, while an installer gives only the payload it carries:
  // the added one here, and the built-in one for the base.
  EXPECT_EQ(*readPayloadFile(realFileSystem(), dir / "patch"), singlePatch());
  EXPECT_EQ(*readPayloadFile(realFileSystem(), dir / "bundle"), bundlePatch());
  EXPECT_EQ(*readPayloadFile(realFileSystem(), dir / "installer"), bundlePatch());
  EXPECT_EQ(*readPayloadFile(realFileSystem(), dir / "base"),
            Bytes(readInstaller(base)->payload.begin(), readInstaller(base)->payload.end()));
  auto other = readPayloadFile(realFileSystem(), dir / "qlpatch");
  ASSERT_FALSE(other.ok());
  // The program is an executable, so it is parsed as an installer and refused with its path in
  // front, not handed to the patch reader.
  EXPECT_EQ(other.error().message().rfind(quillmere::quoted(dir / "qlpatch") + ": no es el instalador", 0), 0u);
  EXPECT_FALSE(readPayloadFile(realFileSystem(), dir / "missing").ok());
}

}  // namespace
}  // namespace quillmere
