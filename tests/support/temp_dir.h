// A fresh temporary directory for one test, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, UTF-8, in the platform's form.
  const std::string& path() const { return path_; }
  // `name` joined to the directory.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Small file helpers for arranging and checking fixtures (UTF-8 paths).
void makeDirectory(const std::string& path);
void writeFile(const std::string& path, std::string_view content);
void writeFile(const std::string& path, const std::vector<uint8_t>& content);
std::vector<uint8_t> readFile(const std::string& path);
bool exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> listDirectory(const std::string& path);
std::vector<uint8_t> bytesOf(std::string_view text);

}  // namespace quillmere::testing
