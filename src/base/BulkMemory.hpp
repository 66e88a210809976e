// Memory for the bulk of a run's data: the items' bytes and their order.
// Where the system can back it with large pages (2 MiB on x86-64 Linux) it
// is asked to: a run over millions of items then takes a page fault and a
// TLB entry per large page instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <cstring>

// A block of zBytes, uninitialised; throws std::bad_alloc when there is no
// memory. Given back with freeBulk and the same size.
char* allocateBulk(std::size_t zBytes);
void freeBulk(char* p, std::size_t zBytes) noexcept;
// A block of zNew > zOld bytes that begins with the zOld bytes of the
// block p (nullptr when zOld is 0), which it replaces. Where the system can
// move pages, they are moved, not copied, so that the old and the new block
// are not both needed at once.
char* growBulk(char* p, std::size_t zOld, std::size_t zNew);

// Grows by copying: the zOld bytes of p (nullptr when zOld is 0) are copied
// to the new block pNew, and p is given back.
inline char* copyIntoGrown(char* pNew, char* p, std::size_t zOld) noexcept {
  if (p != nullptr) {
    std::memcpy(pNew, p, zOld);
    freeBulk(p, zOld);
  }
  return pNew;
}
