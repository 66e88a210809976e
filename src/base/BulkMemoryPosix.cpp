#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "BulkMemory.hpp"

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;

std::uintptr_t pageSize() noexcept {
  static const auto uptrPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return uptrPage;
}

std::uintptr_t roundUp(std::uintptr_t uptrValue, std::uintptr_t uptrUnit) noexcept {
  return (uptrValue + uptrUnit - 1) & ~(uptrUnit - 1);
}

}  // namespace

char* allocateBulk(std::size_t zBytes) {
  // One large page more is mapped, so that the block can begin on a
  // large-page boundary; the bytes around it are unmapped again.
  const std::uintptr_t uptrMapped = roundUp(zBytes, pageSize()) + kLargePage;
  void* pMapped = ::mmap(nullptr, uptrMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pMapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto uptrFirst = reinterpret_cast<std::uintptr_t>(pMapped);
  const std::uintptr_t uptrBlock = roundUp(uptrFirst, kLargePage);
  const std::uintptr_t uptrBlockEnd = uptrBlock + roundUp(zBytes, pageSize());
  if (uptrBlock > uptrFirst) {
    ::munmap(pMapped, uptrBlock - uptrFirst);
  }
  if (uptrFirst + uptrMapped > uptrBlockEnd) {
    ::munmap(reinterpret_cast<void*>(uptrBlockEnd), uptrFirst + uptrMapped - uptrBlockEnd);
  }
#if defined(MADV_HUGEPAGE)
  ::madvise(reinterpret_cast<void*>(uptrBlock), uptrBlockEnd - uptrBlock, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(uptrBlock);
}

void freeBulk(char* p, std::size_t zBytes) noexcept { ::munmap(p, roundUp(zBytes, pageSize())); }

char* growBulk(char* p, std::size_t zOld, std::size_t zNew) {
  char* pNew = allocateBulk(zNew);
  if (p == nullptr) {
    return pNew;
  }
#if defined(MREMAP_FIXED)
  // Both blocks begin on a large-page boundary, so that even large pages
  // move whole.
  const std::size_t zMoved = roundUp(zOld, pageSize());
  if (::mremap(p, zMoved, zMoved, MREMAP_MAYMOVE | MREMAP_FIXED, pNew) != MAP_FAILED) {
    return pNew;
  }
#endif
  return copyIntoGrown(pNew, p, zOld);
}
