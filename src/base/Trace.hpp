// Diagnostic trace: function entry and exit, free text and failures.
// Off unless configured; while off, each trace point costs one branch.
#pragma once

#include <cstdio>

#include "ByteString.hpp"

class Failure;

class Trace {
 public:
  // Null or "" switches the trace off, "stderr" sends it to standard error,
  // anything else names a file that trace lines are appended to.
  static void configure(const char* pszTarget);
  static bool isOn() noexcept { return pSink != nullptr; }

  static void text(ByteView istr) {
    if (pSink != nullptr) [[unlikely]] {
      writeText(istr);
    }
  }
  static void failure(const Failure& failure) {
    if (pSink != nullptr) [[unlikely]] {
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

  static inline std::FILE* pSink = nullptr;
  static inline ULONG ulDepth = 0;
};
