// Releases that contradict each other cannot share a bundle.
#include "tools/qlpatch/bundle/bundle_command.h"

#include <gtest/gtest.h>

#include "patcher/patch/bundle.h"
#include "tests/support/container_builder.h"

namespace quillmere {
namespace {

// Each refused case shares just one thing with the Steam entry, a label or a digest, and differs
// in the rest, so a single rule can produce its message. Messages are compared whole, so rewording
// one in checkReleasesAgree() means changing it here too.
TEST(BundleCommandTest, ReleasesThatContradictEachOtherAreRefused) {
  // Digests come from short names, and equal names give equal digests: "es-steam" passed as a
  // French file matches Steam's Spanish one. No patch has to be built.
  const auto entry = [](std::string label, std::string_view from, std::string_view to) {
    PatchEntry e;
    e.label = std::move(label);
    e.header.fromHash = testing::digestOf(from);
    e.header.toHash = testing::digestOf(to);
    return e;
  };
  const PatchEntry steam = entry("Steam", "fr-steam", "es-steam");
  struct {
    const char* name;
    PatchEntry later;
    std::string expected;  // empty: they agree
  } cases[] = {
      {"another release", entry("GOG", "fr-gog", "es-gog"), ""},
      {"another release with the same Spanish file", entry("GOG", "fr-gog", "es-steam"),
       "\"B\": da el mismo archivo español que \"A\" desde otro archivo francés; si uno de los dos \"franceses\" "
       "es una traducción anterior, quítalo de aquí y nómbralo con --anterior \"ETIQUETA=ARCHIVO\""},
      {"the same French release", entry("Otra", "fr-steam", "es-otra"), "\"B\": es para la misma versión francesa que \"A\""},
      {"the same label", entry("Steam", "fr-gog", "es-gog"), "\"B\": tiene la misma etiqueta que \"A\""},
      {"its French file the other's Spanish", entry("GOG", "es-steam", "es-gog"),
       "\"B\": su versión francesa es la versión española de \"A\""},
      {"its Spanish file the other's French", entry("GOG", "fr-gog", "fr-steam"),
       "\"B\": su versión española es la versión francesa de \"A\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto agreed = checkReleasesAgree("\"A\"", steam, "\"B\"", c.later);
    if (c.expected.empty()) {
      EXPECT_TRUE(agreed.ok()) << agreed.error().message();
    } else {
      // Stops before error() is asked of a success. It leaves the whole test, so the cases after a
      // wrongly accepted one do not run.
      ASSERT_FALSE(agreed.ok());
      EXPECT_EQ(agreed.error().message(), c.expected);
    }
  }
}

}  // namespace
}  // namespace quillmere
