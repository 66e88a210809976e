#include "OutputFile.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "Interrupts.hpp"
#include "OutputFileNative.hpp"

namespace {

// Large enough that its system calls cost nothing beside the writing, small
// enough that the disk starts early.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{1} << 20;

// Names the temporary file so that a leftover one says what it is, and so
// that it does not end in the target's extension (a later "*.ndx" would
// take it for an input). The process id keeps runs apart on this machine,
// the clock bits runs on others sharing the directory.
constexpr std::string_view kTemporaryEnd = ".tmp";

std::string temporaryName(const std::string& strTarget, unsigned uAttempt) {
  const auto ullTicks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char aSuffix[64];
  std::snprintf(aSuffix, sizeof aSuffix, ".%lu-%08llx", native::processId(),
                (ullTicks * 0x9E3779B97F4A7C15ULL + uAttempt) >> 32);
  return strTarget + aSuffix + std::string(kTemporaryEnd);
}

}  // namespace

struct OutputFile::State {
  native::File file = native::kNoFile;
  std::string strTarget;
  std::string strFile;                     // the file that the target's links lead to
  std::string strReason;                   // why the last step failed
  std::string strTemporary;                // empty when written in place
  std::optional<native::FileId> idOld;     // the target as it was
  std::optional<native::FileId> idWritten; // the file being written
  std::optional<native::FileId> idDirectory;
  std::uint64_t ullWritten = 0;    // bytes written so far
  std::uint64_t ullWriteBack = 0;  // bytes before this one are being written back

  bool openTemporary(const native::Target& target) {
    constexpr unsigned kAttempts = 100;
    for (unsigned uAttempt = 0; uAttempt < kAttempts; ++uAttempt) {
      const interrupts::Hold hold;
      std::string strName = temporaryName(strFile, uAttempt);
      bool fExists = false;
      file = native::createExclusive(strName, target, fExists);
      if (file == native::kNoFile) {
        strReason = native::lastFailure();
        if (fExists) {
          continue;
        }
        return false;
      }
      if (!interrupts::removeOnInterrupt(strName.c_str())) {
        strReason = "file name too long";
        native::close(file);
        file = native::kNoFile;
        native::remove(strName);
        return false;
      }
      strTemporary = std::move(strName);
      return true;
    }
    return false;
  }

  // Remembers the system's reason when fDone is false.
  bool check(bool fDone) {
    if (!fDone) {
      strReason = native::lastFailure();
    }
    return fDone;
  }

  void discard() {
    const interrupts::Hold hold;
    if (file != native::kNoFile) {
      native::close(file);
      file = native::kNoFile;
    }
    if (!strTemporary.empty()) {
      native::remove(strTemporary);
      strTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
};

OutputFile::OutputFile(const char* pszTarget, Way way) : pState(std::make_unique<State>()) {
  State& state = *pState;
  state.strTarget = pszTarget;
  state.idDirectory = native::idOfPath(native::directoryOf(state.strTarget));
  const native::Target target = native::examine(state.strTarget);
  using Kind = native::Target::Kind;
  state.strFile = target.strFile;
  if (way == Way::inPlace || target.eKind == Kind::inPlace) {
    state.strFile = state.strTarget;
    state.file = native::openInPlace(state.strTarget);
    state.check(state.file != native::kNoFile);
  } else if (target.eKind == Kind::locked) {
    state.strReason = target.strReason;
  } else {
    if (target.eKind == Kind::replaceable) {
      state.idOld = target.id;
    }
    state.openTemporary(target);
  }
  if (state.file != native::kNoFile) {
    state.idWritten = native::idOfFile(state.file);
  }
}

OutputFile::~OutputFile() { pState->discard(); }

bool OutputFile::isOpen() const noexcept { return pState->file != native::kNoFile; }

bool OutputFile::write(const char* pData, std::size_t ulSize) {
  State& state = *pState;
  if (state.file == native::kNoFile || !state.check(native::writeAll(state.file, pData, ulSize))) {
    return false;
  }
  state.ullWritten += ulSize;
  // A file to be synced goes to the disk while the rest is still being
  // written, a step at a time, so that the sync at the end waits for the
  // last step only.
  if (!state.strTemporary.empty() && state.ullWritten - state.ullWriteBack >= kWriteBackStep) {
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
  if (state.strTemporary.empty()) {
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
    fDone = state.check(native::renameOver(state.strTemporary, state.strFile));
    if (fDone) {
      state.strTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
  if (!fDone) {
    state.discard();
  }
  return fDone;
}

bool OutputFile::isTargetName(const char* pszPath) const {
  const State& state = *pState;
  if (!native::sameName(native::lastPartOf(pszPath), native::lastPartOf(state.strTarget))) {
    return false;
  }
  const std::optional<native::FileId> idDirectory = native::idOfPath(native::directoryOf(pszPath));
  return idDirectory && idDirectory == state.idDirectory;
}

bool OutputFile::isTemporaryOf(std::string_view strPath, std::string_view strTarget) {
  const std::string_view strName = native::lastPartOf(strPath);
  const std::string strStart = std::string(native::lastPartOf(strTarget)) + ".";
  if (strName.size() <= strStart.size() + kTemporaryEnd.size() || !strName.ends_with(kTemporaryEnd) ||
      !native::sameName(strName.substr(0, strStart.size()), strStart)) {
    return false;
  }
  const std::optional<native::FileId> idDirectory = native::idOfPath(native::directoryOf(strPath));
  return idDirectory && idDirectory == native::idOfPath(native::directoryOf(strTarget));
}

bool OutputFile::isTargetFile(std::FILE* pInput) const {
  const State& state = *pState;
  const std::optional<native::FileId> id = native::idOfStream(pInput);
  // Another run may have renamed a new target into place since this one
  // began: what the name holds now counts as well.
  return id && (id == state.idOld || id == state.idWritten || id == native::idOfPath(state.strTarget));
}

std::string OutputFile::failure() const { return pState->strFile + ": " + pState->strReason; }
