// Memory for the bulk of a run's data: the items' bytes and their order.
// Where the system can back it with large pages (2 MiB on x86-64 Linux) it
// is asked to: a run over millions of items then takes a page fault and a
// TLB entry per large page instead of one per 4 KiB.
#pragma once

#include <cstddef>

// A block of ulBytes, uninitialised; throws std::bad_alloc when there is no
// memory. Given back with freeBulk and the same size.
char* allocateBulk(std::size_t ulBytes);
void freeBulk(char* p, std::size_t ulBytes) noexcept;

// Asks for large pages under the ulBytes at p, memory from malloc or realloc
// that will be filled soon; a hint, which may go unheeded.
void adviseBulk(void* p, std::size_t ulBytes) noexcept;
