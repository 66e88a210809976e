// Entering a folder for a while, on POSIX systems.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

// Enters a folder and goes back where it was when it goes out of scope, also
// when a failed assertion or an exception leaves the scope early.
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
