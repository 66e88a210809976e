#include "Trace.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "ConsoleTarget.hpp"

namespace {

// A file gets the trace in blocks of about this size; standard error a line
// at a time, so that it mixes with other messages in order.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

// A message line on standard error, ended as console lines are, written
// piece by piece so that nothing is allocated, and so that a closed pipe
// there fails the write instead of ending the run: the trace may be given up
// because of that very pipe.
void notice(std::initializer_list<ByteView> listPieces) noexcept {
  for (const ByteView istrPiece : listPieces) {
    if (!native::writeQuietly(native::standardError(), istrPiece.data(), istrPiece.size())) {
      return;
    }
  }
}

void refuse(const char* pszTarget) {
  notice({"KORVEL_TRACE: cannot append to ", pszTarget, "; trace is off", kConsoleLineEnd});
}

}  // namespace

void Trace::configure(const char* pszTarget, const Guard& isForbidden) {
  flush();
  off();
  if (pszTarget == nullptr || *pszTarget == '\0') {
    return;
  }
  static const bool fFlushAtExit = std::atexit([] { flush(); }) == 0;
  static_cast<void>(fFlushAtExit);
  istrTarget = pszTarget;
  if (istrTarget == "stderr") {
    fileSink = native::standardError();
    fStandardError = true;
    fShowControls = standardErrorIsTerminal();
    fOn = fileSink != native::kNoFile;
    return;
  }
  // Asked by name first, so that a forbidden file is not even created.
  if (isForbidden && isForbidden(istrTarget, std::nullopt)) {
    refuse(pszTarget);
    return;
  }
  fileSink = native::openToAppend(istrTarget);
  if (fileSink == native::kNoFile) {
    refuse(pszTarget);
    return;
  }
  if (isForbidden && isForbidden(istrTarget, native::idOfFile(fileSink))) {
    off();
    refuse(pszTarget);
    return;
  }
  fOn = true;
}

void Trace::off() noexcept {
  if (fileSink != native::kNoFile && !fStandardError) {
    native::close(fileSink);
  }
  fileSink = native::kNoFile;
  fStandardError = false;
  fShowControls = false;
  fOn = false;
  istrBuffer.clear();
  ulDepth = 0;
}

void Trace::flush() noexcept {
  if (!fOn || istrBuffer.empty()) {
    return;
  }
  if (native::writeQuietly(fileSink, istrBuffer.data(), istrBuffer.size())) {
    istrBuffer.clear();
    return;
  }
  // A trace that cannot be written is given up, once and said so; the run
  // goes on.
  const ByteString istrReason = native::lastFailure();
  off();
  notice({"KORVEL_TRACE: cannot write to ", istrTarget, ": ", istrReason, "; trace is off", kConsoleLineEnd});
}

// Standard error gets each line on its own; a terminal gets the input bytes
// in it with their control characters shown, as in messages there.
void Trace::endLine() noexcept {
  if (fShowControls) {
    istrBuffer = showControls(istrBuffer);
  }
  istrBuffer.push_back('\n');
  if (fStandardError || istrBuffer.size() >= kBlockBytes) {
    flush();
  }
}

namespace {

void indent(ByteString& istrBuffer, ULONG ulDepth) {
  for (ULONG i = 0; i < ulDepth; ++i) {
    istrBuffer.append("  ");
  }
}

}  // namespace

// A trace given up during a run has functions still to leave, which are no
// longer traced.
void Trace::enter(const char* pszLabel, ULONG ulLine) noexcept {
  if (!fOn) {
    return;
  }
  indent(istrBuffer, ulDepth++);
  istrBuffer.append("> ").append(pszLabel).append(" line ").append(std::to_string(ulLine));
  endLine();
}

void Trace::leave(const char* pszLabel) noexcept {
  if (!fOn || ulDepth == 0) {
    return;
  }
  indent(istrBuffer, --ulDepth);
  istrBuffer.append("< ").append(pszLabel);
  endLine();
}

void Trace::writeText(ByteView istr) {
  if (!fOn) {
    return;
  }
  indent(istrBuffer, ulDepth);
  istrBuffer.append("| ").append(istr);
  endLine();
}

void Trace::writeFailure(const Failure& failure) {
  indent(istrBuffer, ulDepth);
  istrBuffer.append("! Failure id ")
      .append(std::to_string(failure.errorId()))
      .append(" severity ")
      .append(std::to_string(static_cast<int>(failure.severity())));
  endLine();
  for (const ByteString& istrText : failure.texts()) {
    if (!fOn) {
      return;
    }
    indent(istrBuffer, ulDepth);
    istrBuffer.append("!   text: ").append(istrText);
    endLine();
  }
  for (const FailureLocation& location : failure.locations()) {
    if (!fOn) {
      return;
    }
    indent(istrBuffer, ulDepth);
    istrBuffer.append("!   at ")
        .append(location.istrFile)
        .append(":")
        .append(std::to_string(location.ulLine))
        .append(" in ")
        .append(location.istrFunction);
    endLine();
  }
  flush();
}

Failure failureAt(ByteString istrText, const char* pszFile, const char* pszFunction, ULONG ulLine) {
  Failure failure(std::move(istrText), 0, Failure::Severity::unrecoverable);
  failure.addLocation({pszFile, pszFunction, ulLine});
  Trace::failure(failure);
  return failure;
}
