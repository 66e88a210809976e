// What the fuzz checks share: a scratch folder, the record of an item,
// entering a folder for a while.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "TestFiles.hpp"
#include "kzPrepare.hpp"

// One folder per process for everything the checks write.
const TempDir& scratch();

// The record the item's fields make.
std::string recordOf(const HelpItem& item);

// The keyword of a record: its bytes up to the first blank.
inline std::string_view keywordOf(std::string_view istrRecord) { return istrRecord.substr(0, istrRecord.find(' ')); }

// Enters a folder and goes back where it was when it goes out of scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path) : fdBack(::open(".", O_RDONLY | O_DIRECTORY)) {
    fEntered = fdBack >= 0 && ::chdir(path.c_str()) == 0;
  }
  ~WorkingDirectory() {
    if (fEntered && ::fchdir(fdBack) != 0) {
      std::abort();  // the caller's relative paths would all be wrong
    }
    if (fdBack >= 0) {
      ::close(fdBack);
    }
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  bool entered() const { return fEntered; }

 private:
  int fdBack;
  bool fEntered = false;
};
