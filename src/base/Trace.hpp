// Diagnostic trace: function entry and exit, free text and failures.
// Off unless configured; while off, each trace point costs one branch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ByteString.hpp"
#include "Failure.hpp"
#include "NativeFiles.hpp"

class Trace {
 public:
  // Whether the trace may not write into the file istrPath, which is fileId
  // once it is open (none before): a file the run itself reads or writes.
  using Guard = std::function<bool(ByteView istrPath, const std::optional<native::FileId>& fileId)>;

  // Null or "" switches the trace off, "stderr" sends it to standard error,
  // anything else names a file that trace lines are appended to. A file that
  // cannot be opened without waiting, or that isForbidden names, leaves the
  // trace off, which a line on standard error says.
  static void configure(const char* pszTarget, const Guard& isForbidden = {});
  static bool isOn() noexcept { return fOn; }
  // Writes what is buffered.
  static void flush() noexcept;

  static void text(ByteView istr) {
    if (fOn) [[unlikely]] {
      writeText(istr);
    }
  }
  static void failure(const Failure& failure) {
    if (fOn) [[unlikely]] {
      writeFailure(failure);
    }
  }

  // Traces entry on construction and exit on destruction.
  class Function {
   public:
    Function(const char* pszFunction, ULONG ulLine) noexcept : pszLabel(isOn() ? pszFunction : nullptr) {
      if (pszLabel != nullptr) [[unlikely]] {
        enter(pszLabel, ulLine);
      }
    }
    ~Function() {
      if (pszLabel != nullptr) [[unlikely]] {
        leave(pszLabel);
      }
    }
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

   private:
    const char* pszLabel;
  };

 private:
  static void writeText(ByteView istr);
  static void writeFailure(const Failure& failure);
  static void enter(const char* pszLabel, ULONG ulLine) noexcept;
  static void leave(const char* pszLabel) noexcept;
  static void endLine() noexcept;
  static void off() noexcept;

  static inline bool fOn = false;
  static inline native::File fileSink = native::kNoFile;
  static inline bool fStandardError = false;
  static inline bool fShowControls = false;  // standard error is a terminal
  static inline ByteString istrTarget;
  static inline ByteString istrBuffer;
  static inline ULONG ulDepth = 0;
};

// An unrecoverable failure with error id 0 and one location, already written
// to the trace.
Failure failureAt(ByteString istrText, const char* pszFile, const char* pszFunction, ULONG ulLine);

#define KZ_FAILURE(text, label) failureAt((text), sourceFileName(__FILE__), (label), __LINE__)
