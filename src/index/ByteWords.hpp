// Eight bytes as one word: read in one go, and tested all at once for
// bytes below a limit. The record checks and the search's scans use them.
// Private to the reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// The 8 bytes at p, the first in the lowest bits, on any processor (written
// out, every compiler makes it one load where the processor is
// little-endian); of the last bytes of a record fewer, filled up with a
// letter.
inline std::uint64_t bytesAt(const unsigned char* p, std::size_t zAvailable = sizeof(std::uint64_t)) noexcept {
  if (zAvailable >= sizeof(std::uint64_t)) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24 |
           std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 | std::uint64_t{p[6]} << 48 |
           std::uint64_t{p[7]} << 56;
  }
  std::uint64_t ull = 0;
  for (unsigned i = 0; i < sizeof(ull); ++i) {
    ull |= std::uint64_t{i < zAvailable ? p[i] : static_cast<unsigned char>('A')} << (8 * i);
  }
  return ull;
}

constexpr std::uint64_t repeated(unsigned char uch) noexcept { return 0x0101010101010101ULL * uch; }

// The top bit set of each byte of ull that is below uchLimit (1 to 0x80).
// No sum carries into the next byte, so every byte is told exactly.
constexpr std::uint64_t bytesBelow(std::uint64_t ull, unsigned char uchLimit) noexcept {
  return ~(((ull & repeated(0x7F)) + repeated(static_cast<unsigned char>(0x80 - uchLimit))) | ull) & repeated(0x80);
}

}  // namespace korvel
