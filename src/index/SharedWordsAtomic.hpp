// Access to the words of the lookups' remembered keywords, which several
// threads may fill and read at once: atomic, with the orderings the callers
// ask for. The single-threaded build (WebAssembly) has SharedWordsSingle.hpp
// in its place; the build names the one to include.
#pragma once

#include <atomic>

namespace korvel::shared {

template <class Word>
inline Word loadRelaxed(Word& word) noexcept {
  return std::atomic_ref(word).load(std::memory_order_relaxed);
}

template <class Word>
inline Word loadAcquire(Word& word) noexcept {
  return std::atomic_ref(word).load(std::memory_order_acquire);
}

template <class Word>
inline void storeRelaxed(Word& word, Word value) noexcept {
  std::atomic_ref(word).store(value, std::memory_order_relaxed);
}

// Sets the bits of value in word, releasing the stores before it; returns
// the word's bits before.
template <class Word>
inline Word fetchOrRelease(Word& word, Word value) noexcept {
  return std::atomic_ref(word).fetch_or(value, std::memory_order_release);
}

}  // namespace korvel::shared
