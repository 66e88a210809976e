// The native file layer: the operating system's calls on files and paths
// that OutputFile, the trace and the tools stand on. One implementation per
// platform, each in its own file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Byte strings spelled as the standard library's (ByteString.hpp names them
// so), since windows.h, which the Windows side needs, has a ULONG of its own.

namespace native {

// An open file of the system: a descriptor or a handle; kNoFile when none.
using File = std::intptr_t;
constexpr File kNoFile = -1;

// What identifies a file or directory while it exists.
struct FileId {
  std::uint64_t ullDevice = 0;
  std::uint64_t ullIndex = 0;
  bool operator==(const FileId&) const = default;
};

// What a path names when a file is to be written there. Where the system
// follows symbolic links, istrFile is the file the path's links end at, which
// is what gets replaced; otherwise it is the path.
struct Target {
  enum class Kind {
    absent,      // nothing yet
    replaceable, // a regular file that a new one can take the place of
    inPlace,     // something else (a device, a FIFO, a directory) to open as it is
    locked,      // a file that cannot be written or replaced (istrReason says why)
  } eKind = Kind::absent;
  FileId fileId;
  unsigned uMode = 0;  // its permission bits, where the system has them
  // Its owner and group, where the system has them.
  std::uint32_t ulOwner = 0;
  std::uint32_t ulGroup = 0;
  std::string istrFile;
  std::string istrReason;
};

Target examine(const std::string& istrPath);
std::optional<FileId> idOfPath(const std::string& istrPath);
std::optional<FileId> idOfFile(File file);
std::optional<FileId> idOfStream(std::FILE* pFile);

// The system's text for why the last call failed.
std::string lastFailure();

// Creates or empties the file to write in place.
File openInPlace(const std::string& istrPath);
// Creates a new file that must not exist yet (fExists tells when that was
// why it failed). It gets the target's owner, group and permissions as far
// as the runner may give them, or, when the target is absent, what any new
// file gets; from its creation on it allows no one more than that.
File createExclusive(const std::string& istrPath, const Target& target, bool& fExists);
bool writeAll(File file, const char* pData, std::size_t zSize);

// For a diagnostic stream: opens the file to append to, created when absent,
// without waiting for a FIFO's reader (a FIFO without one does not open).
File openToAppend(const std::string& istrPath);
// Standard error, as a file of the system.
File standardError();
// Writes all the bytes as writeAll does, but a pipe whose reader went away
// fails the write instead of ending the process.
bool writeQuietly(File file, const char* pData, std::size_t zSize);

// Asks the system to start writing the given bytes to the disk now, without
// waiting for them, so that sync() later has little left to wait for. Only
// a hint: where the system has no such call it does nothing.
void startWriteBack(File file, std::uint64_t ullOffset, std::uint64_t ullBytes);
// Waits until the file's bytes and what it takes to read them back are on
// the disk.
bool sync(File file);
bool close(File file);
// Gives istrFrom the name istrTo, in place of what had it.
bool renameOver(const std::string& istrFrom, const std::string& istrTo);
void remove(const std::string& istrPath);

unsigned long processId();

// The directory part of a path ("." when it has none) and its last part.
std::string directoryOf(std::string_view istrPath);
std::string_view lastPartOf(std::string_view istrPath);
// Whether two names name the same file in one directory.
bool sameName(std::string_view istrA, std::string_view istrB);

}  // namespace native
