#include <new>

#include "BulkMemory.hpp"

// Heap blocks, for the builds whose sanitizers watch the heap.

char* allocateBulk(std::size_t ulBytes) { return static_cast<char*>(::operator new(ulBytes)); }

void freeBulk(char* p, std::size_t) noexcept { ::operator delete(p); }

char* growBulk(char* p, std::size_t ulOld, std::size_t ulNew) {
  return copyIntoGrown(allocateBulk(ulNew), p, ulOld);
}
