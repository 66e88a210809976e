// Standard error on a terminal: the messages there quote file names and
// keywords from the input, so each line goes on with its control characters
// shown (see showControls). Elsewhere the bytes go as they are.
#pragma once

#include <ostream>
#include <streambuf>

#include "ByteString.hpp"

class ShownErrors {
 public:
  // Shows the control characters of what ostrErrors gets while this lives,
  // when fTerminal.
  ShownErrors(std::ostream& ostrErrors, bool fTerminal);
  ~ShownErrors();
  ShownErrors(const ShownErrors&) = delete;
  ShownErrors& operator=(const ShownErrors&) = delete;

 private:
  // Holds a line until its end, then passes it on shown.
  class LineBuffer : public std::streambuf {
   public:
    explicit LineBuffer(std::streambuf* pTarget) : pTarget(pTarget) {}

   protected:
    int_type overflow(int_type iChar) override;
    int sync() override;

   private:
    bool passOn();

    std::streambuf* pTarget;
    ByteString istrLine;
  };

  std::ostream& ostrErrors;
  LineBuffer buffer;
  std::streambuf* pBefore = nullptr;
};
