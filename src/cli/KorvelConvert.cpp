/*
 * Turns a source file into code page 850 in memory and then delivers it whole. convertFile reads
 * the bytes, detects their encoding and sends them as UTF-16 or as UTF-8 through a Conversion,
 * which collects the text and moves its place along with each character, so that reports point
 * into the input. writeConverted, which import uses too, writes the result and turns the count of
 * losses into the exit status.
 */
#include "KorvelConvert.hpp"

#include <cerrno>
#include <cstring>

#include "ConsoleTarget.hpp"
#include "Cp850.hpp"
#include "ExitStatus.hpp"
#include "OutputFile.hpp"
#include "SourceText.hpp"
#include "Utf8.hpp"

using sourceText::Cp850Text;
using sourceText::Encoding;
using sourceText::TextPlace;

namespace {

// The converted text of one file, with the place of each character: lines
// end at line feeds, and columns count characters.
class Conversion {
 public:
  Conversion(ByteView istrFile, std::ostream& ostrReport) : text(ostrReport), place{istrFile} {}

  // Line ends and ASCII stay as they are.
  void put(char32_t chCode) {
    if (chCode < 0x80) {
      putByte(static_cast<char>(chCode));
    } else {
      // The place moves on only after the call, so a report names the character's own column; it
      // moves by one however many bytes the character took in the input.
      text.put(chCode, place, istrOut);
      ++place.ullColumn;
    }
  }

  // A carriage return takes a column like other bytes; only the line feed starts a new line.
  void putByte(char ch) {
    istrOut.push_back(ch);
    if (ch == '\n') {
      ++place.ullLine;
      place.ullColumn = 1;
    } else {
      ++place.ullColumn;
    }
  }

  // Nothing is added to the output, but the column still advances, since what is left out stands
  // in the input.
  void leaveOut(ByteView istrWhat) {
    text.leaveOut(place, istrWhat);
    ++place.ullColumn;
  }

  // UTF-8 characters are converted; bytes that are no UTF-8, most likely
  // code page 850 already, stay.
  void putUtf8(ByteView istrBytes) {
    utf8::forEach(
        istrBytes, [this](char32_t chCode) { put(chCode); }, [this](char ch) { putByte(ch); });
  }

  void putUtf16(ByteView istrBytes, bool fLittleEndian) {
    // Needs i + 1 inside the text; the callers' bounds checks see to that.
    const auto unitAt = [&](std::size_t i) {
      const auto uchFirst = static_cast<unsigned char>(istrBytes[i]);
      const auto uchSecond = static_cast<unsigned char>(istrBytes[i + 1]);
      return static_cast<char32_t>(fLittleEndian ? uchSecond << 8 | uchFirst : uchFirst << 8 | uchSecond);
    };
    const auto isLow = [](char32_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; };
    std::size_t i = 0;
    for (; i + 1 < istrBytes.size(); i += 2) {
      char32_t chCode = unitAt(i);
      if (chCode >= 0xD800 && chCode <= 0xDBFF && i + 3 < istrBytes.size() && isLow(unitAt(i + 2))) {
        i += 2;
        // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The step above and the
        // loop's own pass over both units.
        chCode = 0x10000 + ((chCode - 0xD800) << 10) + (unitAt(i) - 0xDC00);
      } else if (chCode >= 0xD800 && chCode <= 0xDFFF) {
        // Only this one unit is skipped: the next is read afresh and may begin a valid pair.
        leaveOut(unicodeName(chCode) + " is half of a UTF-16 pair");
        continue;
      }
      put(chCode);
    }
    // An odd count of bytes leaves i on the last one: with 5 bytes the loop ends at i = 4.
    if (i < istrBytes.size()) {
      leaveOut("the last byte makes no UTF-16 character");
    }
  }

  // The converted text, once its reports are written.
  const ByteString& converted() {
    text.flush();
    return istrOut;
  }
  unsigned long long leftOut() const noexcept { return text.leftOut(); }

 private:
  Cp850Text text;
  TextPlace place;
  ByteString istrOut;
};

}  // namespace

int writeConverted(ByteView istrText, const ByteString* pistrOutput, unsigned long long ullLeftOut,
                   std::ostream& ostrOut, std::ostream& ostrErr) {
  // Characters left out do not stop the writing; they only change the status, and a failed write
  // below outranks them.
  const int iStatus = ullLeftOut > 0 ? exitStatus::kNegative : exitStatus::kSuccess;
  if (pistrOutput == nullptr) {
    keepStandardOutputBytes();
    // The stream's state is not looked at here; korvelIndex flushes and checks it after the
    // command.
    ostrOut.write(istrText.data(), static_cast<std::streamsize>(istrText.size()));
    return iStatus;
  }
  OutputFile output(pistrOutput->c_str(), OutputFile::Way::replace);
  // Each step runs only if the one before succeeded, so a partly written text is not committed.
  if (!output.isOpen() || !output.write(istrText.data(), istrText.size()) || !output.commit()) {
    ostrErr << "KorvelIndex: " << output.failure() << '\n';
    return exitStatus::kError;
  }
  return iStatus;
}

int convertFile(const char* pszInput, const ByteString* pistrOutput, std::ostream& ostrOut, std::ostream& ostrErr) {
  ByteString istrBytes;
  if (!sourceText::readAll(pszInput, istrBytes)) {
    ostrErr << "KorvelIndex: " << pszInput << ": cannot read: " << std::strerror(errno) << '\n';
    return exitStatus::kError;
  }
  const sourceText::Detected detected = sourceText::detect(istrBytes);
  // The encoding mark is cut off here and so never reaches the converted text.
  const ByteView istrText = ByteView(istrBytes).substr(detected.zMarkBytes);
  Conversion conversion(pszInput, ostrErr);
  if (detected.eEncoding == Encoding::utf16Le || detected.eEncoding == Encoding::utf16Be) {
    conversion.putUtf16(istrText, detected.eEncoding == Encoding::utf16Le);
  } else {
    conversion.putUtf8(istrText);
  }
  return writeConverted(conversion.converted(), pistrOutput, conversion.leftOut(), ostrOut, ostrErr);
}
