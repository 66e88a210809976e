/*
 * Slips a line buffer in front of the error stream's own buffer; it sets no put area, so
 * characters arrive singly in overflow() and leave converted through passOn() at a newline or
 * flush.
 */
#include "ShownErrors.hpp"

#include "ConsoleTarget.hpp"

ShownErrors::ShownErrors(std::ostream& ostrErrors, bool fTerminal)
    : ostrErrors(ostrErrors), buffer(ostrErrors.rdbuf()) {
  if (fTerminal) {
    pBefore = ostrErrors.rdbuf(&buffer);
  }
}

ShownErrors::~ShownErrors() {
  if (pBefore != nullptr) {
    // Sends an unfinished line on while the buffer is still installed; after the swap a flush
    // would miss it.
    ostrErrors.flush();
    ostrErrors.rdbuf(pBefore);
  }
}

ShownErrors::LineBuffer::int_type ShownErrors::LineBuffer::overflow(int_type iChar) {
  if (traits_type::eq_int_type(iChar, traits_type::eof())) {
    return traits_type::not_eof(iChar);
  }
  if (iChar != '\n') {
    istrLine.push_back(traits_type::to_char_type(iChar));
    return iChar;
  }
  return passOn() ? pTarget->sputc('\n') : traits_type::eof();
}

// A part of a line that is flushed goes on too: a message is never held back.
int ShownErrors::LineBuffer::sync() { return passOn() && pTarget->pubsync() == 0 ? 0 : -1; }

bool ShownErrors::LineBuffer::passOn() {
  const ByteString istrShown = showControls(istrLine);
  // Emptied whether or not the write succeeds, so a failed part is not sent again.
  istrLine.clear();
  return pTarget->sputn(istrShown.data(), static_cast<std::streamsize>(istrShown.size())) ==
         static_cast<std::streamsize>(istrShown.size());
}
