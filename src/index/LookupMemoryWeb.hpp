// What lookups need of the machine's memory, in WebAssembly: the reader runs
// on one thread there (and the C++ library has no std::atomic_ref), so the
// remembered keywords are plain loads and stores. WebAssembly has no
// prefetch, so a line is fetched ahead by loading a byte of it, which the
// processor does while the lookup goes on: the callers ask only for bytes
// inside their blocks. LookupMemoryNative.hpp is the form for Linux and
// Windows; the build names the one to include.
#pragma once

namespace korvel::memory {

template <class Word>
inline Word loadRelaxed(Word& word) noexcept {
  return word;
}

template <class Word>
inline Word loadAcquire(Word& word) noexcept {
  return word;
}

template <class Word>
inline void storeRelaxed(Word& word, Word wordValue) noexcept {
  word = wordValue;
}

template <class Word>
inline Word fetchOrRelease(Word& word, Word wordValue) noexcept {
  const Word wordPrevious = word;
  word |= wordValue;
  return wordPrevious;
}

// volatile, so that the load is made although its value is not used.
inline void prefetch(const void* p) noexcept { static_cast<void>(*static_cast<const volatile char*>(p)); }

}  // namespace korvel::memory
