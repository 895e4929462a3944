// What the writer reads of a 64-bit Windows program: each entry of a rebuilt program's
// function table paired with its own function's entry in the source, and nothing
// read from a file that is not such a program or whose headers lie.
#include "tools/qlpatch/format2/windows_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/support/windows_program.h"

namespace quillmere::format2 {
namespace {

using Bytes = std::vector<uint8_t>;

// The source entry each target entry is read from, by the stretches' shifts; -2 for
// an entry no stretch covers whole.
std::vector<int64_t> sourceEntries(const std::vector<CopiedStretch>& stretches, uint64_t targetTable,
                                   uint64_t sourceTable, size_t entries) {
  std::vector<int64_t> read(entries, -2);
  for (const CopiedStretch& stretch : stretches) {
    for (uint64_t at = stretch.start; at + 12 <= stretch.start + stretch.length; at += 12) {
      if (at < targetTable || (at - targetTable) % 12 != 0 || (at - targetTable) / 12 >= entries) continue;
      const int64_t from = static_cast<int64_t>(at) + stretch.shift - static_cast<int64_t>(sourceTable);
      read[(at - targetTable) / 12] = from % 12 == 0 ? from / 12 : -3;
    }
  }
  return read;
}

TEST(WindowsProgramTest, EachEntryIsReadFromItsOwnFunctionsEntry) {
  const testing::WindowsProgramPair pair = testing::rebuiltWindowsProgram(600, 7);
  ASSERT_TRUE(holdsFunctionTable(pair.source));
  ASSERT_TRUE(holdsFunctionTable(pair.target));
  const std::vector<CopiedStretch> stretches = functionTableStretches(pair.source, pair.target, pair.copiedCode);
  ASSERT_FALSE(stretches.empty());
  const std::vector<int64_t> read =
      sourceEntries(stretches, pair.targetTableStart, pair.sourceTableStart, pair.sourceEntryOf.size());
  size_t moved = 0;
  for (size_t k = 0; k < read.size(); ++k) {
    ASSERT_NE(read[k], -2) << "entry " << k << " is not covered";
    ASSERT_NE(read[k], -3) << "entry " << k << " is read across two source entries";
    if (pair.sourceEntryOf[k] < 0) continue;  // new: any entry will do
    EXPECT_EQ(read[k], pair.sourceEntryOf[k]) << "entry " << k;
    moved += read[k] != static_cast<int64_t>(k) ? 1 : 0;
  }
  EXPECT_GT(moved, 400u);  // most entries are out of step with the source's
  // In target order, joined where the shift stays.
  for (size_t i = 1; i < stretches.size(); ++i) {
    EXPECT_EQ(stretches[i].start, stretches[i - 1].start + stretches[i - 1].length);
    EXPECT_NE(stretches[i].shift, stretches[i - 1].shift);
  }
  EXPECT_LT(stretches.size(), 100u);

  // What the differ matched of the code is all the pairing goes by: without it, the
  // entries are read in order, those past the source's last from the last.
  const size_t sourceCount = static_cast<size_t>(
      std::count_if(pair.sourceEntryOf.begin(), pair.sourceEntryOf.end(), [](int64_t e) { return e >= 0; }));
  const std::vector<int64_t> inOrder = sourceEntries(functionTableStretches(pair.source, pair.target, {}),
                                                     pair.targetTableStart, pair.sourceTableStart, read.size());
  for (size_t k = 0; k < inOrder.size(); ++k) {
    EXPECT_EQ(inOrder[k], static_cast<int64_t>(std::min(k, sourceCount - 1))) << "entry " << k;
  }
}

TEST(WindowsProgramTest, OnlyTheSectionsWithoutCodeAreData) {
  const testing::WindowsProgramPair pair = testing::rebuiltWindowsProgram(50, 8);
  const auto data = bytesWithoutCode(pair.source);
  ASSERT_EQ(data.size(), 2u);  // .rdata and .pdata, not .text
  EXPECT_EQ(data[1].first, pair.sourceTableStart);
  EXPECT_GT(data[0].first, 0x400u);
  EXPECT_TRUE(bytesWithoutCode(Bytes(4096, 0)).empty());
}

// A file that is not a 64-bit Windows program with a function table, or whose headers
// point outside it, gives nothing, whatever it holds.
TEST(WindowsProgramTest, ANonProgramOrALyingHeaderGivesNothing) {
  const testing::WindowsProgramPair pair = testing::rebuiltWindowsProgram(50, 9);
  const Bytes& good = pair.source;
  const auto edited = [&](const std::function<void(Bytes&)>& edit) {
    Bytes file = good;
    edit(file);
    return file;
  };
  const auto set = [](Bytes& file, uint64_t at, uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  constexpr uint64_t optional = 0x80 + 24;
  constexpr uint64_t table = optional + 112 + 3 * 8;
  constexpr uint64_t sections = optional + 240;
  const struct {
    std::string name;
    Bytes file;
    bool program;  // still a program, for bytesWithoutCode
  } cases[] = {
      {"empty", {}, false},
      {"not MZ", edited([](Bytes& f) { f[0] = 'X'; }), false},
      {"no PE signature", edited([&](Bytes& f) { set(f, 0x80, 0x00004551, 4); }), false},
      {"PE header past the end", edited([&](Bytes& f) { set(f, 0x3C, f.size() - 8, 4); }), false},
      {"PE header offset of 2^32-1", edited([&](Bytes& f) { set(f, 0x3C, 0xFFFFFFFF, 4); }), false},
      {"32-bit machine", edited([&](Bytes& f) { set(f, 0x84, 0x14C, 2); }), false},
      {"PE32 optional header", edited([&](Bytes& f) { set(f, optional, 0x10B, 2); }), false},
      {"three data directories", edited([&](Bytes& f) { set(f, optional + 108, 3, 4); }), false},
      {"optional header too short", edited([&](Bytes& f) { set(f, 0x80 + 20, 128, 2); }), false},
      {"65535 sections", edited([&](Bytes& f) { set(f, 0x86, 0xFFFF, 2); }), false},
      {"97 sections, their headers within the file", edited([&](Bytes& f) { set(f, 0x86, 97, 2); }), false},
      {"no function table", edited([&](Bytes& f) { set(f, table + 4, 0, 4); }), true},
      {"a table in no section", edited([&](Bytes& f) { set(f, table, 0x7FFFFFF0, 4); }), true},
      {"a table past its section", edited([&](Bytes& f) { set(f, table + 4, 0xFFFFFFF0, 4); }), true},
      {"a table's section past the end", edited([&](Bytes& f) { set(f, sections + 2 * 40 + 20, 0xFFFFFF00, 4); }), true},
      {"cut inside the table", Bytes(good.begin(), good.end() - 0x200 - 12 * 40), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(holdsFunctionTable(c.file));
    EXPECT_TRUE(functionTableStretches(c.file, pair.target, pair.copiedCode).empty());
    EXPECT_TRUE(functionTableStretches(pair.target, c.file, pair.copiedCode).empty());
    EXPECT_EQ(bytesWithoutCode(c.file).empty(), !c.program);
  }
}

}  // namespace
}  // namespace quillmere::format2
