// Test-only installer that ends abruptly, as a power cut or Task Manager would, right
// after its Nth file operation: no flushing, no destructors, no cleanup.
//   quillmere-parche-es-interrumpido N [ARGUMENT...]   the installer's dialogue with
//                                                      ARGUMENT..., ended with status 137
//                                                      before file operation N + 1
// Built only as a test target; the shipped program never contains it.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "patcher/main/installer.h"
#include "patcher/payload/payload.h"
#include "patcher/platform/process.h"

namespace quillmere {
namespace {

constexpr int killedStatus = 137;

class Countdown {
 public:
  explicit Countdown(long operations) : left_(operations) {}
  // Called before each file operation: the one after the last allowed never happens.
  void tick() {
    if (left_-- <= 0) std::_Exit(killedStatus);
  }

 private:
  long left_;
};

class CountedWritableFile final : public WritableFile {
 public:
  CountedWritableFile(Countdown& countdown, std::unique_ptr<WritableFile> inner)
      : countdown_(countdown), inner_(std::move(inner)) {}
  Result<void> write(std::span<const uint8_t> data) override {
    countdown_.tick();
    return inner_->write(data);
  }
  Result<void> sync() override {
    countdown_.tick();
    return inner_->sync();
  }
  Result<void> close() override {
    countdown_.tick();
    return inner_->close();
  }
  std::optional<FileIdentity> identity() override { return inner_->identity(); }

 private:
  Countdown& countdown_;
  std::unique_ptr<WritableFile> inner_;
};

// The real file system, counting open, create, write, sync, close, stat, remove,
// rename and clearReadOnly (reads change nothing on disk and are not counted, nor
// is taking the folder's lock, which the system gives back when the run is killed).
class CountedFileSystem final : public FileSystem {
 public:
  CountedFileSystem(FileSystem& inner, Countdown& countdown) : inner_(inner), countdown_(countdown) {}
  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    countdown_.tick();
    return inner_.openForReading(path);
  }
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) override {
    countdown_.tick();
    return wrap(inner_.createNew(path));
  }
  Result<FileInfo> stat(const std::string& path) override {
    countdown_.tick();
    return inner_.stat(path);
  }
  Result<void> remove(const std::string& path) override {
    countdown_.tick();
    return inner_.remove(path);
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    countdown_.tick();
    return inner_.rename(from, to);
  }
  Result<void> moveNoReplace(const std::string& from, const std::string& to) override {
    countdown_.tick();
    return inner_.moveNoReplace(from, to);
  }
  Result<void> clearReadOnly(const std::string& path) override {
    countdown_.tick();
    return inner_.clearReadOnly(path);
  }
  Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) override {
    return inner_.lockFolder(folder);
  }
  std::optional<FileIdentity> identityOf(const std::string& path) override { return inner_.identityOf(path); }

 private:
  Result<std::unique_ptr<WritableFile>> wrap(Result<std::unique_ptr<WritableFile>> file) {
    if (!file) return file.error();
    return std::unique_ptr<WritableFile>(std::make_unique<CountedWritableFile>(countdown_, std::move(*file)));
  }
  FileSystem& inner_;
  Countdown& countdown_;
};

}  // namespace

int programMain(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 2;
  Countdown countdown(std::strtol(arguments[1].c_str(), nullptr, 10));
  CountedFileSystem files(realFileSystem(), countdown);
  std::vector<std::string> forwarded{arguments[0]};
  forwarded.insert(forwarded.end(), arguments.begin() + 2, arguments.end());
  BufferedLineReader stdinReader(standardInput());
  Session session{patchPayload(), forwarded, executablePath, stdinReader, standardOutput(), files};
  return runDialogue(session);
}

}  // namespace quillmere
