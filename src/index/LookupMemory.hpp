// What lookups need of the machine's memory: the words of the remembered
// keywords, which several threads may fill and read at once, and fetching
// cache lines ahead. Linux and Windows use atomics with the orderings the
// callers ask for and the processor's prefetch, which reads nothing and
// cannot fault. In WebAssembly the reader runs on one thread (and the C++
// library has no std::atomic_ref), so the words are plain loads and stores;
// WebAssembly has no prefetch, so a line is fetched ahead by loading a byte
// of it, which the processor does while the lookup goes on: the callers ask
// only for bytes inside their blocks.
#pragma once

#ifndef __EMSCRIPTEN__
#include <atomic>
#endif

namespace korvel::memory {

#ifndef __EMSCRIPTEN__

template <class Word>
inline Word loadRelaxed(Word& word) noexcept {
  return std::atomic_ref(word).load(std::memory_order_relaxed);
}

template <class Word>
inline Word loadAcquire(Word& word) noexcept {
  return std::atomic_ref(word).load(std::memory_order_acquire);
}

template <class Word>
inline void storeRelaxed(Word& word, Word wordValue) noexcept {
  std::atomic_ref(word).store(wordValue, std::memory_order_relaxed);
}

// Sets the bits of value in word, releasing the stores before it; returns
// the word's bits before.
template <class Word>
inline Word fetchOrRelease(Word& word, Word wordValue) noexcept {
  return std::atomic_ref(word).fetch_or(wordValue, std::memory_order_release);
}

inline void prefetch(const void* p) noexcept { __builtin_prefetch(p); }

#else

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

#endif

}  // namespace korvel::memory
