// An output file written through the operating system's own calls.
//
// Opened to replace its target, it writes a new file under a temporary name
// in the target's directory, created exclusively, and commit() syncs it and
// renames it over the target: the target is either the old file or the
// complete new one, never a part. Until then the target stays as it was, and
// a file that is not committed is removed, also when the process is
// interrupted. A symbolic link is followed to the file it leads to, which is
// replaced so, and the link stays. A target that exists and is no regular
// file (a device, a FIFO) is what the user set up to be written: it is opened
// and written in place, as is every file opened to be written in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "ByteString.hpp"

class OutputFile {
 public:
  enum class Way { inPlace, replace };

  // Creates the file or empties it (in place), or creates the temporary file
  // beside it (replace); check isOpen().
  OutputFile(const char* pszTarget, Way eWay);
  // A file not committed is closed; a temporary one is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const noexcept;

  // Writes all the bytes; false when that failed.
  bool write(const char* pData, std::size_t zSize);

  // Makes the written file the target: a temporary file is synced, closed and
  // renamed over the target; a file written in place is closed. False when
  // any of that failed; the target is then as it was.
  bool commit();

  // Whether the open input pInput is the target as it is now or was when
  // this file was opened, or the file being written.
  bool isTargetFile(std::FILE* pInput) const;
  // Whether istrPath names a temporary file of the kind this class makes for
  // istrTarget ("<name>.*.tmp" in the target's directory), its own or another
  // run's.
  static bool isTemporaryOf(ByteView istrPath, ByteView istrTarget);
  // Whether two paths give the same name in the same directory.
  static bool isSameEntry(ByteView istrA, ByteView istrB);
  // Whether the input istrPath is the file istrTarget: the same entry, or the
  // same file under another name. An input that is the file a run writes
  // reads as empty: the old output is no source.
  static bool isSameFile(ByteView istrPath, ByteView istrTarget);

  // After a failure: the file that failed, and the system's reason.
  ByteString failure() const;

 private:
  struct State;
  std::unique_ptr<State> pState;
};
