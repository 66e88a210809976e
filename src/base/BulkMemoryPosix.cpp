#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "BulkMemory.hpp"

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;

std::uintptr_t pageSize() noexcept {
  static const auto ulPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return ulPage;
}

std::uintptr_t roundUp(std::uintptr_t ulValue, std::uintptr_t ulUnit) noexcept {
  return (ulValue + ulUnit - 1) & ~(ulUnit - 1);
}

}  // namespace

char* allocateBulk(std::size_t ulBytes) {
  // One large page more is mapped, so that the block can begin on a
  // large-page boundary; the bytes around it are unmapped again.
  const std::uintptr_t ulMapped = roundUp(ulBytes, pageSize()) + kLargePage;
  void* pMapped = ::mmap(nullptr, ulMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pMapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto ulFirst = reinterpret_cast<std::uintptr_t>(pMapped);
  const std::uintptr_t ulBlock = roundUp(ulFirst, kLargePage);
  const std::uintptr_t ulBlockEnd = ulBlock + roundUp(ulBytes, pageSize());
  if (ulBlock > ulFirst) {
    ::munmap(pMapped, ulBlock - ulFirst);
  }
  if (ulFirst + ulMapped > ulBlockEnd) {
    ::munmap(reinterpret_cast<void*>(ulBlockEnd), ulFirst + ulMapped - ulBlockEnd);
  }
#if defined(MADV_HUGEPAGE)
  ::madvise(reinterpret_cast<void*>(ulBlock), ulBlockEnd - ulBlock, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(ulBlock);
}

void freeBulk(char* p, std::size_t ulBytes) noexcept { ::munmap(p, roundUp(ulBytes, pageSize())); }

char* growBulk(char* p, std::size_t ulOld, std::size_t ulNew) {
  char* pNew = allocateBulk(ulNew);
  if (p == nullptr) {
    return pNew;
  }
#if defined(MREMAP_FIXED)
  // Both blocks begin on a large-page boundary, so that even large pages
  // move whole.
  const std::size_t ulMoved = roundUp(ulOld, pageSize());
  if (::mremap(p, ulMoved, ulMoved, MREMAP_MAYMOVE | MREMAP_FIXED, pNew) != MAP_FAILED) {
    return pNew;
  }
#endif
  return copyIntoGrown(pNew, p, ulOld);
}
