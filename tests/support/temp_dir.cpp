/*
 * Gives tests a directory of their own and short helpers to fill and inspect it. Paths are UTF-8
 * strings at the interface and become fs::path only for std::filesystem calls. File contents go
 * through realFileSystem(), and a helper that fails reports it through GoogleTest.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#include "patcher/platform/file_system.h"
#include "patcher/platform/path.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// std::filesystem speaks the ANSI code page on Windows unless given char8_t.
fs::path nativePath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("quillmere-test-" + std::to_string(random()) + "-" +
                                 std::to_string(counter++));
    std::error_code error;
    // True only if this call made the directory, so a name already taken leads to another try
    // instead of a directory shared with another test.
    if (fs::create_directory(candidate, error)) {
      path_ = cleanPath(nativePathStyle(), utf8Of(candidate));
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code form reports failure without throwing, which a destructor must not do; whatever
  // cannot be deleted stays behind.
  fs::remove_all(nativePath(path_), error);
}

std::string TempDir::operator/(std::string_view name) const { return joinPath(path_, name); }

void makeDirectory(const std::string& path) {
  std::error_code error;
  fs::create_directories(nativePath(path), error);
  // A fatal assertion returns from this helper only; the calling test is marked failed but runs
  // on.
  ASSERT_FALSE(error) << "mkdir " << path << ": " << error.message();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& content) {
  auto written = realFileSystem().writeWholeFile(path, content);
  ASSERT_TRUE(written.ok()) << written.error().message();
}

void writeFile(const std::string& path, std::string_view content) {
  writeFile(path, bytesOf(content));
}

std::vector<uint8_t> readFile(const std::string& path) {
  auto content = realFileSystem().readWholeFile(path);
  EXPECT_TRUE(content.ok()) << content.error().message();
  // After a failed read the test goes on with empty content, the failure being already recorded.
  return content ? *content : std::vector<uint8_t>{};
}

bool exists(const std::string& path) { return realFileSystem().stat(path).ok(); }

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(nativePath(path))) {
    names.push_back(utf8Of(entry.path().filename()));
  }
  // Directory iteration has no specified order, so sorting lets tests compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace quillmere::testing
