// The installer's entry: the real process, console and file system around the
// dialogue.
#include "patcher/main/installer.h"
#include "patcher/payload/payload.h"
#include "patcher/platform/process.h"

namespace quillmere {

int programMain(const std::vector<std::string>& arguments) {
  BufferedLineReader stdinReader(standardInput());
  Session session{patchPayload(), arguments, executablePath, stdinReader, standardOutput(),
                  realFileSystem(), administratorRights(), [] {
                    stores::StoreAccess access = stores::realStoreAccess(realFileSystem());
                    return stores::findInStores(access, stores::nativeStorePlatform());
                  }};
  return runDialogue(session);
}

}  // namespace quillmere
