// What lookups need of the machine's memory, on Linux and Windows: the words
// of the remembered keywords, which several threads may fill and read at
// once, atomically with the orderings the callers ask for; and fetching
// cache lines ahead with the processor's prefetch, which reads nothing and
// cannot fault. LookupMemoryWeb.hpp is the WebAssembly form; the build names
// the one to include.
#pragma once

#include <atomic>

namespace korvel::memory {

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

}  // namespace korvel::memory
