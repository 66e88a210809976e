// Access to the words of the lookups' remembered keywords where the reader
// runs on one thread only (WebAssembly without threads, whose C++ library
// has no std::atomic_ref): plain loads and stores. SharedWordsAtomic.hpp is
// the form for threads; the build names the one to include.
#pragma once

namespace korvel::shared {

template <class Word>
inline Word loadRelaxed(Word& word) noexcept {
  return word;
}

template <class Word>
inline Word loadAcquire(Word& word) noexcept {
  return word;
}

template <class Word>
inline void storeRelaxed(Word& word, Word value) noexcept {
  word = value;
}

template <class Word>
inline Word fetchOrRelease(Word& word, Word value) noexcept {
  const Word previous = word;
  word |= value;
  return previous;
}

}  // namespace korvel::shared
