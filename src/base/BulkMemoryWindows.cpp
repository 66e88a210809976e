#include <windows.h>

#include <new>

#include "BulkMemory.hpp"

// Large pages on Windows need a privilege that users seldom hold: the blocks
// are plain committed memory.

char* allocateBulk(std::size_t zBytes) {
  void* p = VirtualAlloc(nullptr, zBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(p);
}

void freeBulk(char* p, std::size_t) noexcept { VirtualFree(p, 0, MEM_RELEASE); }

char* growBulk(char* p, std::size_t zOld, std::size_t zNew) {
  return copyIntoGrown(allocateBulk(zNew), p, zOld);
}
