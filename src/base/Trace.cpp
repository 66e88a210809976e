#include "Trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// A file gets the trace in blocks of about this size; standard error a line
// at a time, so that it mixes with other messages in order.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

void refuse(const char* pszTarget) {
  std::fprintf(stderr, "KORVEL_TRACE: cannot append to %s; trace is off\n", pszTarget);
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
  strTarget = pszTarget;
  if (strTarget == "stderr") {
    sink = native::standardError();
    fStandardError = true;
    fOn = sink != native::kNoFile;
    return;
  }
  // Asked by name first, so that a forbidden file is not even created.
  if (isForbidden && isForbidden(strTarget, std::nullopt)) {
    refuse(pszTarget);
    return;
  }
  sink = native::openToAppend(strTarget);
  if (sink == native::kNoFile) {
    refuse(pszTarget);
    return;
  }
  if (isForbidden && isForbidden(strTarget, native::idOfFile(sink))) {
    off();
    refuse(pszTarget);
    return;
  }
  fOn = true;
}

void Trace::off() noexcept {
  if (sink != native::kNoFile && !fStandardError) {
    native::close(sink);
  }
  sink = native::kNoFile;
  fStandardError = false;
  fOn = false;
  strBuffer.clear();
  ulDepth = 0;
}

void Trace::flush() noexcept {
  if (!fOn || strBuffer.empty()) {
    return;
  }
  if (native::writeQuietly(sink, strBuffer.data(), strBuffer.size())) {
    strBuffer.clear();
    return;
  }
  // A trace that cannot be written is given up, once and said so; the run
  // goes on.
  const std::string strReason = native::lastFailure();
  off();
  std::fprintf(stderr, "KORVEL_TRACE: cannot write to %s: %s; trace is off\n", strTarget.c_str(), strReason.c_str());
}

void Trace::endLine() noexcept {
  strBuffer.push_back('\n');
  if (fStandardError || strBuffer.size() >= kBlockBytes) {
    flush();
  }
}

namespace {

void indent(std::string& strBuffer, ULONG ulDepth) {
  for (ULONG i = 0; i < ulDepth; ++i) {
    strBuffer.append("  ");
  }
}

}  // namespace

// A trace given up during a run has functions still to leave, which are no
// longer traced.
void Trace::enter(const char* pszLabel, ULONG ulLine) noexcept {
  if (!fOn) {
    return;
  }
  indent(strBuffer, ulDepth++);
  strBuffer.append("> ").append(pszLabel).append(" line ").append(std::to_string(ulLine));
  endLine();
}

void Trace::leave(const char* pszLabel) noexcept {
  if (!fOn || ulDepth == 0) {
    return;
  }
  indent(strBuffer, --ulDepth);
  strBuffer.append("< ").append(pszLabel);
  endLine();
}

void Trace::writeText(ByteView istr) {
  if (!fOn) {
    return;
  }
  indent(strBuffer, ulDepth);
  strBuffer.append("| ").append(istr);
  endLine();
}

void Trace::writeFailure(const Failure& failure) {
  indent(strBuffer, ulDepth);
  strBuffer.append("! Failure id ")
      .append(std::to_string(failure.errorId()))
      .append(" severity ")
      .append(std::to_string(static_cast<int>(failure.severity())));
  endLine();
  for (const ByteString& istrText : failure.texts()) {
    if (!fOn) {
      return;
    }
    indent(strBuffer, ulDepth);
    strBuffer.append("!   text: ").append(istrText);
    endLine();
  }
  for (const FailureLocation& location : failure.locations()) {
    if (!fOn) {
      return;
    }
    indent(strBuffer, ulDepth);
    strBuffer.append("!   at ")
        .append(location.strFile)
        .append(":")
        .append(std::to_string(location.ulLine))
        .append(" in ")
        .append(location.strFunction);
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
