#include <new>

#include "BulkMemory.hpp"

// Heap blocks, for the builds whose sanitizers watch the heap.

char* allocateBulk(std::size_t zBytes) { return static_cast<char*>(::operator new(zBytes)); }

void freeBulk(char* p, std::size_t) noexcept { ::operator delete(p); }

char* growBulk(char* p, std::size_t zOld, std::size_t zNew) {
  return copyIntoGrown(allocateBulk(zNew), p, zOld);
}
