/*
 * Checks which releases and earlier translations are read from a payload's bytes, and which damage
 * is refused. Small synthetic containers are wrapped by the test builders, read back through
 * parsePayload() or readPayload(), and compared with known digests, sizes and body positions. The
 * same bytes are also expected from encodeBundle(), which ties the tool's writer to the reader. A
 * digest is one byte repeated, so its number names its release: 1 and 2 are Steam's French and
 * Spanish digests, 3 and 4 are GOG's.
 */
#include "patcher/patch/bundle.h"

#include <gtest/gtest.h>

#include "tests/support/container_builder.h"
#include "tools/qlpatch/bundle/bundle_writer.h"

namespace quillmere {
namespace {

using testing::BundleItem;
using testing::ByteVector;
using testing::EarlierItem;
using testing::makeBundle;
using testing::makeBundleWithEarlier;
using testing::format1::makeContainer;

// The sizes come from the same bytes as the digests, so a field taken from the wrong release
// shows: containerFrom(3, 4) promises 103 and 204. The body is 4 bytes, which makes the container
// 88 + 4 = 92 bytes long. It lacks the checksum of a whole zlib stream, yet it parses, since a
// version-1 body is not decompressed at this stage.
ByteVector containerFrom(uint8_t source, uint8_t target) {
  Digest from;
  from.fill(source);
  Digest to;
  to.fill(target);
  return makeContainer(from, 100 + source, to, 200 + target, {0x78, 0x9C, 0x03, 0x00});
}

const ByteVector steam = containerFrom(1, 2);
const ByteVector gog = containerFrom(3, 4);

TEST(BundleTest, ASingleContainerIsOneReleaseWithoutALabel) {
  auto releases = parsePayload(steam);
  ASSERT_TRUE(releases.ok());
  ASSERT_EQ(releases->size(), 1u);
  EXPECT_EQ((*releases)[0].label, "");
  EXPECT_EQ((*releases)[0].header.fromSize, 101u);
  // Comparing addresses and not bytes shows that the body is a view into the payload, starting
  // right after the 88-byte header.
  EXPECT_EQ((*releases)[0].header.body.data(), steam.data() + 88);

  EXPECT_TRUE(parsePayload(ByteVector(steam.begin(), steam.begin() + 87)).error().is(errPatchDamaged()));
}

TEST(BundleTest, EntriesKeepTheirOrderLabelsAndViews) {
  const ByteVector bundle = makeBundle({{"Steam 1.0.3", steam}, {"GOG 1.0.3 (edición coleccionista)", gog}});
  auto releases = parsePayload(bundle);
  ASSERT_TRUE(releases.ok());
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].label, "Steam 1.0.3");
  EXPECT_EQ((*releases)[1].label, "GOG 1.0.3 (edición coleccionista)");
  EXPECT_EQ((*releases)[0].header.fromSize, 101u);
  EXPECT_EQ((*releases)[1].header.toSize, 204u);
  // The second container's body is a view into the bundle, 4 bytes before its end.
  EXPECT_EQ((*releases)[1].header.body.data(), bundle.data() + bundle.size() - 4);

  // qlpatch's writer gives the same bytes as the field-by-field builder.
  const std::vector<BundleEntry> entries{{"Steam 1.0.3", steam}, {"GOG 1.0.3 (edición coleccionista)", gog}};
  EXPECT_EQ(encodeBundle(entries), bundle);
}

TEST(BundleTest, ContainersOfEitherVersion) {
  Digest from;
  from.fill(5);
  Digest to;
  to.fill(6);
  const ByteVector second = testing::format2::makeContainer(from, 105, to, 206, testing::format2::Body().end().body());
  // The bundle is a temporary that dies with this statement, and the bodies are views into it, so
  // the checks below read only fields the header holds by value.
  auto releases = parsePayload(makeBundle({{"Steam", steam}, {"GOG", second}}));
  ASSERT_TRUE(releases.ok());
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].header.version, FormatVersion::one);
  EXPECT_EQ((*releases)[1].header.version, FormatVersion::two);
  EXPECT_EQ((*releases)[1].header.fromSize, 105u);
  auto single = parsePayload(second);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ((*single)[0].header.version, FormatVersion::two);
  EXPECT_EQ((*single)[0].label, "");
}

TEST(BundleTest, AVersion2BodyLaidOutWronglyIsDamagedAtOnce) {
  using testing::format2::Body;
  Digest from;
  from.fill(5);
  Digest to;
  to.fill(6);
  const auto container = [&](const ByteVector& body) { return testing::format2::makeContainer(from, 105, to, 206, body); };
  const ByteVector zlib = testing::zlibCompress({3});
  // Puts the given sections first and fills up to Body::count with a sound zlib section, so a
  // refusal can only come from the sections given.
  const auto withFirst = [&](std::vector<ByteVector> sections) {
    for (size_t i = sections.size(); i < Body::count; ++i) sections.push_back(zlib);
    return Body::sections(sections);
  };
  ByteVector longer = Body().end().body();
  longer.push_back(0);
  ByteVector shorter = Body().end().body();
  shorter.pop_back();
  ByteVector presetDictionary = zlib;
  presetDictionary[1] = 0xBB;  // 0x78BB: FDICT set, check bits still right
  ASSERT_EQ((0x78 * 256 + presetDictionary[1]) % 31, 0);

  // Sound layouts: zlib sections, and an LZMA2 one with the largest dictionary.
  EXPECT_TRUE(parsePayload(container(Body().end().body())).ok());
  // This section holds just the end marker and so no operation at all, yet it is accepted: parsing
  // looks at how the sections are laid out and leaves their contents to apply(). Dictionary byte
  // 14 stands for 2 << 18 bytes, 512 KiB.
  EXPECT_TRUE(parsePayload(container(withFirst({{0x4C, 14, 0x00}}))).ok());
  // The directory is six 8-byte lengths, so 47 bytes is one short of it. A spoilt zlib header has
  // a single fault: 0x881C is 34844, 31 times 1124, and fails only for its 64 KiB window, while
  // 0x789D is one more than a multiple of 31 and fails only for its check bits.
  const struct {
    const char* name;
    ByteVector body;
  } cases[] = {
      {"shorter than its directory", ByteVector(47, 0)},
      {"a byte after the sections", longer},
      {"a section cut short", shorter},
      {"a section of no bytes", withFirst({{}})},
      {"a section of one byte", withFirst({{0x78}})},
      {"a first byte of no coder", withFirst({{0x00, 0x00, 0x00}})},
      {"zlib with a window over 32 KiB", withFirst({{0x88, 0x1C, 0x00}})},
      {"zlib check bits wrong", withFirst({{0x78, 0x9D, 0x00}})},
      {"zlib with a preset dictionary", withFirst({presetDictionary})},
      {"an LZMA2 dictionary byte above 14", withFirst({{0x4C, 15, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ByteVector& payload : {container(c.body), makeBundle({{"Steam", steam}, {"GOG", container(c.body)}})}) {
      auto releases = parsePayload(payload);
      ASSERT_FALSE(releases.ok());
      EXPECT_EQ(releases.error().message(), "este parche está dañado");
      // The translators' tool is told what is wrong.
      auto described = parsePayload(payload, DamageReport::withWhatIsWrong);
      ASSERT_FALSE(described.ok());
      EXPECT_TRUE(described.error().is(errPatchDamaged()));
      EXPECT_EQ(described.error().message().rfind("este parche está dañado: ", 0), 0u) << described.error().message();
    }
  }
}

TEST(BundleTest, DamagedBundles) {
  const ByteVector good = makeBundle({{"Steam", steam}, {"GOG", gog}});
  ByteVector trailing = good;
  trailing.push_back(0);
  ByteVector longLabel = makeBundle({{"Steam", steam}});
  // An entry is a two-byte label length, the label, an eight-byte container length and the
  // container, with numbers big-endian. The first entry starts at 12, so byte 13 is the low half
  // of its label length, and a label of 50 would span bytes 14 to 63.
  longLabel[12 + 1] = 50;  // the label length now runs into the container length
  ByteVector longContainer = makeBundle({{"Steam", steam}});
  // Byte 26 is the lowest of the container length, which goes from 92 to 93.
  longContainer[12 + 2 + 5 + 7] += 1;  // one byte more than there is
  ByteVector hugeContainer = makeBundle({{"Steam", steam}});
  // With 2^64 - 1 here, adding the length to a position would wrap around, so the reader has to
  // compare it with the bytes that remain.
  for (size_t i = 0; i < 8; ++i) hugeContainer[12 + 2 + 5 + i] = 0xFF;
  ByteVector badMagic = steam;
  badMagic[3] = 'x';

  // The second argument of makeBundle() overrides the entry count. U+2028 breaks a line without
  // being a control character, so a check for those alone would let it through. The literal with
  // \xE9 is split because the d after it would be read as part of the escape. containerFrom(1, 9)
  // shares only its source digest with Steam's container, which is enough for a refusal.
  const struct {
    const char* name;
    ByteVector bytes;
  } cases[] = {
      {"only the magic", ByteVector(good.begin(), good.begin() + 8)},
      {"a count cut short", ByteVector(good.begin(), good.begin() + 11)},
      {"zero entries", makeBundle({})},
      {"a count beyond the entries", makeBundle({{"Steam", steam}}, 2)},
      {"a count no bundle of this size can hold", makeBundle({{"Steam", steam}}, 0xFFFFFFFF)},
      {"a label length that runs past the end", longLabel},
      {"a container length that runs past the end", longContainer},
      {"a container length of 2^64 - 1", hugeContainer},
      {"an empty label", makeBundle({{"", steam}})},
      {"a label of 201 bytes", makeBundle({{std::string(201, 'a'), steam}})},
      {"a label with a line feed", makeBundle({{"Steam\n1.0.3", steam}})},
      {"a label with a carriage return", makeBundle({{"Steam\r", steam}})},
      {"a label with a line separator", makeBundle({{"Steam\u20281.0.3", steam}})},
      {"a label that is not UTF-8", makeBundle({{"GOG \xE9" "dition", steam}})},
      {"a container shorter than its header", makeBundle({{"Steam", ByteVector(steam.begin(), steam.begin() + 87)}})},
      {"a container with the wrong magic", makeBundle({{"Steam", badMagic}})},
      {"a bundle inside a bundle", makeBundle({{"Steam", makeBundle({{"GOG", gog}})}})},
      {"two entries for one French release", makeBundle({{"Steam", steam}, {"GOG", containerFrom(1, 9)}})},
      {"a byte after the last entry", trailing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto releases = parsePayload(c.bytes);
    ASSERT_FALSE(releases.ok());
    EXPECT_TRUE(releases.error().is(errPatchDamaged()));
  }

  // Every cut of a sound bundle is damaged.
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    // The bundle has 12 + 107 + 105 = 224 bytes. A cut at 119 leaves the first entry whole and is
    // told only because the count still says two.
    EXPECT_FALSE(parsePayload(ByteVector(good.begin(), good.begin() + static_cast<long>(size))).ok());
  }
}

Digest filled(uint8_t byte) {
  Digest digest;
  digest.fill(byte);
  return digest;
}

// Translation 1.0 of each release: the Spanish executables 5 and 6, made from the
// French releases 1 (Steam) and 3 (GOG).
const std::vector<EarlierItem> earlierOnes{{"traducción 1.0", filled(5), 305, filled(1)},
                                           {"traducción 1.0", filled(6), 306, filled(3)}};

TEST(BundleTest, EarlierTranslationsFollowTheEntries) {
  const ByteVector bundle = makeBundleWithEarlier({{"Steam", steam}, {"GOG", gog}}, earlierOnes);
  auto payload = readPayload(bundle);
  ASSERT_TRUE(payload.ok());
  ASSERT_EQ(payload->releases.size(), 2u);
  EXPECT_EQ(payload->releases[1].label, "GOG");
  ASSERT_EQ(payload->earlier.size(), 2u);
  EXPECT_EQ(payload->earlier[0].label, "traducción 1.0");
  EXPECT_EQ(payload->earlier[1].spanishHash, filled(6));
  EXPECT_EQ(payload->earlier[1].spanishSize, 306u);
  EXPECT_EQ(payload->earlier[1].frenchHash, filled(3));
  EXPECT_EQ(payload->earlierTo(filled(5)), &payload->earlier[0]);
  EXPECT_EQ(payload->earlierTo(filled(2)), nullptr);
  EXPECT_EQ(payload->releaseFrom(filled(3)), &payload->releases[1]);
  EXPECT_EQ(payload->releaseTo(filled(2)), &payload->releases[0]);

  // parsePayload() gives the same releases, without the earlier translations.
  auto releases = parsePayload(bundle);
  ASSERT_TRUE(releases.ok());
  EXPECT_EQ(releases->size(), 2u);

  // qlpatch's writer gives the same bytes; with no earlier translation it writes the
  // bundle it always wrote.
  const std::vector<BundleEntry> entries{{"Steam", steam}, {"GOG", gog}};
  std::vector<EarlierTranslation> earlier;
  // The fields go by position and both digests have the same type, so swapping them would still
  // compile; the Spanish one comes first, as in EarlierTranslation.
  for (const EarlierItem& item : earlierOnes) earlier.push_back({item.label, item.spanish, item.spanishSize, item.french});
  EXPECT_EQ(encodeBundle(entries, earlier), bundle);
  EXPECT_EQ(encodeBundle(entries, {}), makeBundle({{"Steam", steam}, {"GOG", gog}}));

  // A single container and a first-version bundle name no earlier translation.
  EXPECT_TRUE(readPayload(steam)->earlier.empty());
  EXPECT_TRUE(readPayload(makeBundle({{"Steam", steam}}))->earlier.empty());
}

TEST(BundleTest, DamagedEarlierTranslations) {
  const std::vector<BundleItem> entries{{"Steam", steam}, {"GOG", gog}};
  const ByteVector good = makeBundleWithEarlier(entries, earlierOnes);
  ByteVector trailing = good;
  trailing.push_back(0);
  ByteVector firstVersion = good;  // earlier translations after a first-version bundle
  // The eighth character of the magic tells the versions apart. Read as the first version, the
  // bundle ends after its entries, and the earlier translations are bytes left over.
  firstVersion[7] = '1';
  ByteVector noCount = makeBundle(entries);  // the entries alone, under the new magic
  noCount[7] = '2';

  // The releases use digests 1 and 3 (French) and 2 and 4 (Spanish). An earlier translation has to
  // name 1 or 3 as its French release and have none of the four as its own digest, so 7 and 2 fail
  // as French digests, and 3 and 4 as Spanish ones.
  const struct {
    const char* name;
    ByteVector bytes;
  } cases[] = {
      {"no earlier translation", makeBundleWithEarlier(entries, {})},
      {"no count at all", noCount},
      {"a count beyond the translations", makeBundleWithEarlier(entries, earlierOnes, 3)},
      {"a count no bundle of this size can hold", makeBundleWithEarlier(entries, earlierOnes, 0xFFFFFFFF)},
      {"an empty label", makeBundleWithEarlier(entries, {{"", filled(5), 305, filled(1)}})},
      {"a label with a line feed", makeBundleWithEarlier(entries, {{"1.0\n", filled(5), 305, filled(1)}})},
      {"a French release the bundle does not install",
       makeBundleWithEarlier(entries, {{"1.0", filled(5), 305, filled(7)}})},
      {"a French release given by its Spanish digest",
       makeBundleWithEarlier(entries, {{"1.0", filled(5), 305, filled(2)}})},
      {"a Spanish digest that is a release's French one",
       makeBundleWithEarlier(entries, {{"1.0", filled(3), 305, filled(1)}})},
      {"a Spanish digest that is a release's Spanish one",
       makeBundleWithEarlier(entries, {{"1.0", filled(4), 305, filled(1)}})},
      {"two translations with one Spanish digest",
       makeBundleWithEarlier(entries, {{"1.0", filled(5), 305, filled(1)}, {"0.9", filled(5), 305, filled(3)}})},
      {"a byte after the last translation", trailing},
      {"earlier translations after a first-version bundle", firstVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = readPayload(c.bytes);
    ASSERT_FALSE(payload.ok());
    EXPECT_TRUE(payload.error().is(errPatchDamaged()));
    // parsePayload() returns no earlier translations but must still check them, so that both
    // functions agree on which payloads are damaged.
    EXPECT_FALSE(parsePayload(c.bytes).ok());
  }

  // Every cut of a sound bundle is damaged.
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(readPayload(ByteVector(good.begin(), good.begin() + static_cast<long>(size))).ok());
  }
}

TEST(BundleTest, Labels) {
  EXPECT_TRUE(isValidLabel("GOG 1.0.3 (edición coleccionista)"));
  EXPECT_TRUE(isValidLabel(std::string(200, 'a')));
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "ñ";  // 200 bytes, 100 letters
  EXPECT_TRUE(isValidLabel(accented));
  // The limit counts bytes and not letters: each ñ takes two in UTF-8, so a hundred of them fill
  // the 200 bytes and one more letter makes 201.
  EXPECT_FALSE(isValidLabel(accented + "a"));
  EXPECT_TRUE(isValidLabel("日本語版 🎮"));
  EXPECT_FALSE(isValidLabel("Steam\t1.0.3"));
  EXPECT_FALSE(isValidLabel("\xC3"));  // cut inside a character
}

}  // namespace
}  // namespace quillmere
