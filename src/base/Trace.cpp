#include "Trace.hpp"

#include <cstring>

#include "Failure.hpp"

namespace {

void indent(std::FILE* pSink, ULONG ulDepth) {
  for (ULONG i = 0; i < ulDepth; ++i) {
    std::fputs("  ", pSink);
  }
}

}  // namespace

void Trace::configure(const char* pszTarget) {
  if (pSink != nullptr && pSink != stderr) {
    std::fclose(pSink);
  }
  pSink = nullptr;
  ulDepth = 0;
  if (pszTarget == nullptr || *pszTarget == '\0') {
    return;
  }
  if (std::strcmp(pszTarget, "stderr") == 0) {
    pSink = stderr;
    return;
  }
  pSink = std::fopen(pszTarget, "ab");
  if (pSink == nullptr) {
    std::fprintf(stderr, "KORVEL_TRACE: cannot append to %s; trace is off\n", pszTarget);
  }
}

void Trace::enter(const char* pszLabel, ULONG ulLine) noexcept {
  indent(pSink, ulDepth++);
  std::fprintf(pSink, "> %s line %lu\n", pszLabel, static_cast<unsigned long>(ulLine));
}

void Trace::leave(const char* pszLabel) noexcept {
  indent(pSink, --ulDepth);
  std::fprintf(pSink, "< %s\n", pszLabel);
}

void Trace::writeText(ByteView istr) {
  indent(pSink, ulDepth);
  std::fputs("| ", pSink);
  std::fwrite(istr.data(), 1, istr.size(), pSink);
  std::fputc('\n', pSink);
}

void Trace::writeFailure(const Failure& failure) {
  indent(pSink, ulDepth);
  std::fprintf(pSink, "! Failure id %lu severity %d\n", static_cast<unsigned long>(failure.errorId()),
               static_cast<int>(failure.severity()));
  for (const ByteString& istrText : failure.texts()) {
    indent(pSink, ulDepth);
    std::fputs("!   text: ", pSink);
    std::fwrite(istrText.data(), 1, istrText.size(), pSink);
    std::fputc('\n', pSink);
  }
  for (const FailureLocation& location : failure.locations()) {
    indent(pSink, ulDepth);
    std::fprintf(pSink, "!   at %s:%lu in %s\n", location.strFile.c_str(),
                 static_cast<unsigned long>(location.ulLine), location.strFunction.c_str());
  }
  std::fflush(pSink);
}
