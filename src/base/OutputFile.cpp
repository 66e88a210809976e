#include "OutputFile.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "Interrupts.hpp"
#include "NativeFiles.hpp"

namespace {

// Large enough that its system calls cost nothing beside the writing, small
// enough that the disk starts early.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{1} << 20;

// Names the temporary file so that a leftover one says what it is, and so
// that it does not end in the target's extension (a later "*.ndx" would
// take it for an input). The process id keeps runs apart on this machine,
// the clock bits runs on others sharing the directory.
constexpr ByteView kTemporaryEnd = ".tmp";

// File systems take names of up to 255 bytes. The temporary name begins
// with as much of the target's name as leaves room for the longest suffix
// (".<process id>-<8 digits>.tmp"), cut before a UTF-8 sequence rather than
// inside it.
constexpr std::size_t kMostNameBytes = 255;
constexpr std::size_t kMostSuffixBytes = 32;

ByteView temporaryStem(ByteView istrName) {
  constexpr std::size_t kMostStemBytes = kMostNameBytes - kMostSuffixBytes;
  if (istrName.size() <= kMostStemBytes) {
    return istrName;
  }
  std::size_t zEnd = kMostStemBytes;
  for (std::size_t i = 0; i < 3 && (static_cast<unsigned char>(istrName[zEnd]) & 0xC0) == 0x80; ++i) {
    --zEnd;
  }
  return istrName.substr(0, zEnd);
}

ByteString temporaryName(ByteView istrTarget, unsigned uAttempt) {
  const auto ullTicks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char aSuffix[kMostSuffixBytes + 1];
  std::snprintf(aSuffix, sizeof aSuffix, ".%lu-%08llx", native::processId(),
                (ullTicks * 0x9E3779B97F4A7C15ULL + uAttempt) >> 32);
  const ByteView istrName = native::lastPartOf(istrTarget);
  ByteString istrTemporary(istrTarget.substr(0, istrTarget.size() - istrName.size()));
  return istrTemporary.append(temporaryStem(istrName)).append(aSuffix).append(kTemporaryEnd);
}

bool inSameDirectory(ByteView istrA, ByteView istrB) {
  const std::optional<native::FileId> fileIdDirectory = native::idOfPath(native::directoryOf(istrA));
  return fileIdDirectory && fileIdDirectory == native::idOfPath(native::directoryOf(istrB));
}

}  // namespace

struct OutputFile::State {
  native::File file = native::kNoFile;
  ByteString istrTarget;
  ByteString istrFile;                          // the file that the target's links lead to
  ByteString istrReason;                        // why the last step failed
  ByteString istrRefusing;                      // what refused it, when not istrFile
  ByteString istrTemporary;                     // empty when written in place
  std::optional<native::FileId> fileIdOld;      // the target as it was
  std::optional<native::FileId> fileIdWritten;  // the file being written
  std::uint64_t ullWritten = 0;    // bytes written so far
  std::uint64_t ullWriteBack = 0;  // bytes before this one are being written back

  bool openTemporary(const native::Target& target) {
    constexpr unsigned kAttempts = 100;
    for (unsigned uAttempt = 0; uAttempt < kAttempts; ++uAttempt) {
      const interrupts::Hold hold;
      ByteString istrName = temporaryName(istrFile, uAttempt);
      bool fExists = false;
      file = native::createExclusive(istrName, target, fExists);
      if (file == native::kNoFile) {
        istrReason = "cannot create a temporary file in this folder: " + native::lastFailure();
        if (fExists) {
          continue;
        }
        break;
      }
      if (!interrupts::removeOnInterrupt(istrName.c_str())) {
        istrReason = "file name too long";
        native::close(file);
        file = native::kNoFile;
        native::remove(istrName);
        return false;
      }
      istrTemporary = std::move(istrName);
      return true;
    }
    // No file is there yet: the folder refused it.
    istrRefusing = native::directoryOf(istrFile);
    return false;
  }

  // Remembers the system's reason when fDone is false.
  bool check(bool fDone) {
    if (!fDone) {
      istrReason = native::lastFailure();
    }
    return fDone;
  }

  void discard() {
    const interrupts::Hold hold;
    if (file != native::kNoFile) {
      native::close(file);
      file = native::kNoFile;
    }
    if (!istrTemporary.empty()) {
      native::remove(istrTemporary);
      istrTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
};

OutputFile::OutputFile(const char* pszTarget, Way eWay) : pState(std::make_unique<State>()) {
  State& state = *pState;
  state.istrTarget = pszTarget;
  const native::Target target = native::examine(state.istrTarget);
  using Kind = native::Target::Kind;
  state.istrFile = target.istrFile;
  if (eWay == Way::inPlace || target.eKind == Kind::inPlace) {
    state.istrFile = state.istrTarget;
    state.file = native::openInPlace(state.istrTarget);
    state.check(state.file != native::kNoFile);
  } else if (target.eKind == Kind::locked) {
    state.istrReason = target.istrReason;
  } else {
    if (target.eKind == Kind::replaceable) {
      state.fileIdOld = target.fileId;
    }
    state.openTemporary(target);
  }
  if (state.file != native::kNoFile) {
    state.fileIdWritten = native::idOfFile(state.file);
  }
}

OutputFile::~OutputFile() { pState->discard(); }

bool OutputFile::isOpen() const noexcept { return pState->file != native::kNoFile; }

bool OutputFile::write(const char* pData, std::size_t zSize) {
  State& state = *pState;
  if (state.file == native::kNoFile || !state.check(native::writeAll(state.file, pData, zSize))) {
    return false;
  }
  state.ullWritten += zSize;
  // A file to be synced goes to the disk while the rest is still being
  // written, a step at a time, so that the sync at the end waits for the
  // last step only.
  if (!state.istrTemporary.empty() && state.ullWritten - state.ullWriteBack >= kWriteBackStep) {
    native::startWriteBack(state.file, state.ullWriteBack, state.ullWritten - state.ullWriteBack);
    state.ullWriteBack = state.ullWritten;
  }
  return true;
}

bool OutputFile::commit() {
  State& state = *pState;
  if (state.file == native::kNoFile) {
    return false;
  }
  if (state.istrTemporary.empty()) {
    const bool fClosed = state.check(native::close(state.file));
    state.file = native::kNoFile;
    return fClosed;
  }
  // The data must be on the disk before the name points at it, or a power
  // cut could leave the new name on an empty file.
  bool fDone = state.check(native::sync(state.file));
  fDone = state.check(native::close(state.file)) && fDone;
  state.file = native::kNoFile;
  if (fDone) {
    const interrupts::Hold hold;
    fDone = state.check(native::renameOver(state.istrTemporary, state.istrFile));
    if (fDone) {
      state.istrTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
  if (!fDone) {
    state.discard();
  }
  return fDone;
}

bool OutputFile::isTemporaryOf(ByteView istrPath, ByteView istrTarget) {
  const ByteView istrName = native::lastPartOf(istrPath);
  const ByteString istrStart = ByteString(temporaryStem(native::lastPartOf(istrTarget))) + ".";
  if (istrName.size() <= istrStart.size() + kTemporaryEnd.size() || !istrName.ends_with(kTemporaryEnd) ||
      !native::sameName(istrName.substr(0, istrStart.size()), istrStart)) {
    return false;
  }
  return inSameDirectory(istrPath, istrTarget);
}

bool OutputFile::isSameEntry(ByteView istrA, ByteView istrB) {
  return native::sameName(native::lastPartOf(istrA), native::lastPartOf(istrB)) && inSameDirectory(istrA, istrB);
}

bool OutputFile::isSameFile(ByteView istrPath, ByteView istrTarget) {
  if (isSameEntry(istrPath, istrTarget)) {
    return true;
  }
  const std::optional<native::FileId> fileId = native::idOfPath(ByteString(istrPath));
  return fileId && fileId == native::idOfPath(ByteString(istrTarget));
}

bool OutputFile::isTargetFile(std::FILE* pInput) const {
  const State& state = *pState;
  const std::optional<native::FileId> fileId = native::idOfStream(pInput);
  // Another run may have renamed a new target into place since this one
  // began: what the name holds now counts as well.
  return fileId &&
         (fileId == state.fileIdOld || fileId == state.fileIdWritten || fileId == native::idOfPath(state.istrTarget));
}

ByteString OutputFile::failure() const {
  const State& state = *pState;
  return (state.istrRefusing.empty() ? state.istrFile : state.istrRefusing) + ": " + state.istrReason;
}
