#include <windows.h>

#include <new>

#include "BulkMemory.hpp"

// Large pages on Windows need a privilege that users seldom hold: the blocks
// are plain committed memory.

char* allocateBulk(std::size_t ulBytes) {
  void* p = VirtualAlloc(nullptr, ulBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(p);
}

void freeBulk(char* p, std::size_t) noexcept { VirtualFree(p, 0, MEM_RELEASE); }

char* growBulk(char* p, std::size_t ulOld, std::size_t ulNew) {
  return copyIntoGrown(allocateBulk(ulNew), p, ulOld);
}
