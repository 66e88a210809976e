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
  adviseBulk(reinterpret_cast<void*>(ulBlock), ulBytes);
  return reinterpret_cast<char*>(ulBlock);
}

void freeBulk(char* p, std::size_t ulBytes) noexcept { ::munmap(p, roundUp(ulBytes, pageSize())); }

void adviseBulk(void* p, std::size_t ulBytes) noexcept {
#if defined(MADV_HUGEPAGE)
  // Smaller blocks hold no large page; madvise takes whole pages.
  if (ulBytes < 2 * kLargePage) {
    return;
  }
  const std::uintptr_t ulBegin = roundUp(reinterpret_cast<std::uintptr_t>(p), pageSize());
  const std::uintptr_t ulEnd = (reinterpret_cast<std::uintptr_t>(p) + ulBytes) & ~(pageSize() - 1);
  if (ulEnd > ulBegin) {
    ::madvise(reinterpret_cast<void*>(ulBegin), ulEnd - ulBegin, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)ulBytes;
#endif
}
