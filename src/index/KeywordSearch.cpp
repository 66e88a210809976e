#include "KeywordSearch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "CodePage850.hpp"
#include "PairScan.hpp"

namespace korvel {

namespace {

// vecLonger's most: a keyword that grows more when folded is measured by
// reading it.
constexpr std::uint8_t kLongerMost = std::numeric_limits<std::uint8_t>::max();
// vecSharedBefore's most: a longer shared beginning is only computed again.
constexpr std::uint8_t kSharedMost = std::numeric_limits<std::uint8_t>::max();

constexpr bool isDigit(unsigned char uch) noexcept { return uch >= '0' && uch <= '9'; }

// What a byte is to the word rule, one table look-up per byte.
enum ByteKind : unsigned char { kOther = 0, kUpper = 1, kLower = 2, kDigit = 4, kWordEnd = 8 };
constexpr std::array<unsigned char, 256> kByteKinds = [] {
  std::array<unsigned char, 256> auchKinds{};
  for (unsigned u = 0; u < 256; ++u) {
    const char32_t chCode = cp850::characterOf(static_cast<unsigned char>(u));
    auchKinds[u] = static_cast<unsigned char>(
        (cp850::isUpperCharacter(chCode) ? kUpper : 0) | (cp850::isLowerCharacter(chCode) ? kLower : 0) |
        (isDigit(static_cast<unsigned char>(u)) ? kDigit : 0) |
        (std::string_view("_.:-/").find(static_cast<char>(u)) != std::string_view::npos ? kWordEnd : 0));
  }
  return auchKinds;
}();

// Whether a word begins at a byte of the kind uchKind after one of the kind
// uchKindBefore: after a change from a small to a capital letter, at a digit
// after something else, or after one of _ . : - /.
constexpr bool beginsWord(unsigned char uchKind, unsigned char uchKindBefore) noexcept {
  return ((uchKind & kUpper) != 0 && (uchKindBefore & kLower) != 0) ||
         ((uchKind & kDigit) != 0 && (uchKindBefore & kDigit) == 0) || (uchKindBefore & kWordEnd) != 0;
}

// The same by the two kinds at once, a look-up with no branch.
constexpr std::array<bool, 256> kBeginsWord = [] {
  std::array<bool, 256> afBegins{};
  for (unsigned u = 0; u < 256; ++u) {
    afBegins[u] = beginsWord(static_cast<unsigned char>(u >> 4), static_cast<unsigned char>(u & 0xF));
  }
  return afBegins;
}();

// Whether istrText begins with istrStart once both have their case folded.
bool beginsCaseFolded(std::string_view istrText, std::string_view istrStart) noexcept {
  return istrText.size() >= istrStart.size() &&
         std::equal(istrStart.begin(), istrStart.end(), istrText.begin(), [](char chA, char chB) {
           return cp850::kCaseFolded[static_cast<unsigned char>(chA)] ==
                  cp850::kCaseFolded[static_cast<unsigned char>(chB)];
         });
}

// Along a column of the edit table, the change from one cell to the next,
// four at a time: the sum of four changes, and the least of their running
// sums, by the bits of the four rises (low half) and falls (high half).
struct Steps {
  signed char chSum;
  signed char chLeast;
};
constexpr std::array<Steps, 256> kSteps = [] {
  std::array<Steps, 256> aSteps{};
  for (unsigned u = 0; u < 256; ++u) {
    int iSum = 0;
    int iLeast = 0;
    for (unsigned uBit = 0; uBit < 4; ++uBit) {
      iSum += static_cast<int>(u >> uBit & 1) - static_cast<int>(u >> (uBit + 4) & 1);
      iLeast = std::min(iLeast, iSum);
    }
    aSteps[u] = {static_cast<signed char>(iSum), static_cast<signed char>(iLeast)};
  }
  return aSteps;
}();

// The restricted Damerau-Levenshtein table (a byte inserted, deleted,
// replaced, or two adjacent bytes swapped; no byte edited twice) between
// the beginnings of a key and the query, a row for each byte of the key.
// Keys taken in sorted order share their first rows with the key before, as
// in a walk of a trie. A row is kept as bits, 64 query bytes to a word: where
// the table rises and where it falls from one query byte to the next, and
// where it stays as on the diagonal; all of a row is computed at once from
// the row before (Myers, and Hyyro for the swaps).
class EditRows {
 public:
  struct Least {
    unsigned uAnyKey;
    unsigned uThisKey;
  };

  EditRows(std::string_view istrQuery, std::size_t zMostRows)
      : zQuery(istrQuery.size()), zWords((istrQuery.size() + 63) / 64),
        ullLastMask(~std::uint64_t{0} >> (zWords * 64 - zQuery)), vecMatches(257 * zWords),
        vecRises((zMostRows + 1) * zWords), vecFalls((zMostRows + 1) * zWords),
        vecSame((zMostRows + 1) * zWords), vecLeastAny(zMostRows + 1),
        vecLeastWhole(zMostRows + 1) {
    for (std::size_t i = 0; i < zQuery; ++i) {
      vecMatches[static_cast<unsigned char>(istrQuery[i]) * zWords + i / 64] |= std::uint64_t{1} << (i % 64);
    }
    // Row 0, against no byte of the key: each query byte one more.
    for (std::size_t w = 0; w < zWords; ++w) {
      vecRises[w] = w + 1 == zWords ? ullLastMask : ~std::uint64_t{0};
      vecSame[w] = ~std::uint64_t{0};
    }
    vecLeastWhole[0] = static_cast<unsigned>(zQuery);
  }

  // Fills row j (from 1) for the key, whose rows up to j - 1 are filled;
  // returns the row's least cell, the fewest edits any key that begins as
  // this one does up to j can still reach, and the fewest this key itself
  // can: the least cell of those whose query bytes left the key's bytes
  // left can still meet. A row sure to exceed uMost everywhere is left
  // unfilled, and its least given as uMost + 1.
  Least fill(std::string_view istrKey, std::size_t j, unsigned uMost) noexcept {
    const std::uint64_t* pMatch = &vecMatches[static_cast<unsigned char>(istrKey[j - 1]) * zWords];
    // When no cell of the row before is below uMost, a cell comes within
    // uMost only from one above and to the left, or two, where the query
    // holds the key's byte: near the diagonal, as no cell far from it is
    // that near. Most rows of keys that leave the query behind end here.
    if (vecLeastAny[j - 1] >= uMost && !holdsWithin(pMatch, j > uMost + 1 ? j - uMost - 1 : 0, j + uMost - 1)) {
      return {uMost + 1, uMost + 1};
    }
    // Row 0 has no byte before: the zero words at the end.
    const std::uint64_t* pMatchBefore =
        &vecMatches[(j > 1 ? static_cast<unsigned char>(istrKey[j - 2]) : 256U) * zWords];
    const std::size_t zLast = (j - 1) * zWords;
    const std::size_t zRow = j * zWords;
    std::uint64_t ullCarry = 0;
    std::uint64_t ullRiseIn = 1;  // the first cell of a row is its number
    std::uint64_t ullFallIn = 0;
    std::uint64_t ullSwapIn = 0;
    for (std::size_t w = 0; w < zWords; ++w) {
      const std::uint64_t ullMatch = pMatch[w];
      const std::uint64_t ullRises = vecRises[zLast + w];
      const std::uint64_t ullFalls = vecFalls[zLast + w];
      const std::uint64_t ullSwaps = ~vecSame[zLast + w] & ullMatch;
      const std::uint64_t ullMatchedRises = ullMatch & ullRises;
      const std::uint64_t ullPartSum = ullMatchedRises + ullRises;
      const std::uint64_t ullSum = ullPartSum + ullCarry;
      ullCarry = ullPartSum < ullRises || ullSum < ullPartSum ? 1 : 0;
      const std::uint64_t ullSame = ((ullSum ^ ullRises) | ullMatch | ullFalls |
                                     ((ullSwaps << 1 | ullSwapIn) & pMatchBefore[w]));
      ullSwapIn = ullSwaps >> 63;
      const std::uint64_t ullAcrossRises = ullFalls | ~(ullSame | ullRises);
      const std::uint64_t ullAcrossFalls = ullRises & ullSame;
      const std::uint64_t ullRisesBelow = ullAcrossRises << 1 | ullRiseIn;
      const std::uint64_t ullFallsBelow = ullAcrossFalls << 1 | ullFallIn;
      ullRiseIn = ullAcrossRises >> 63;
      ullFallIn = ullAcrossFalls >> 63;
      vecRises[zRow + w] = ullFallsBelow | ~(ullSame | ullRisesBelow);
      vecFalls[zRow + w] = ullRisesBelow & ullSame;
      vecSame[zRow + w] = ullSame;
    }
    // The bits past the query's last byte are of no cell.
    vecRises[zRow + zWords - 1] &= ullLastMask;
    vecFalls[zRow + zWords - 1] &= ullLastMask;
    // A cell further up would need the key's bytes left to meet more query
    // bytes than they can; its edits are never fewer than those of the
    // first cell that they can meet.
    const std::size_t zKeyLeft = istrKey.size() - j;
    const RowCells cells = leastCells(j, zKeyLeft >= zQuery ? 0 : zQuery - zKeyLeft);
    vecLeastAny[j] = cells.least.uAnyKey;
    vecLeastWhole[j] = std::min(vecLeastWhole[j - 1], cells.uLast);
    return cells.least;
  }

  // The fewest edits from the query to any of the key's first j bytes' beginnings.
  unsigned leastWhole(std::size_t j) const noexcept { return vecLeastWhole[j]; }

 private:
  // Whether the query holds the byte of pMatch between its bytes zLow and
  // zHigh.
  bool holdsWithin(const std::uint64_t* pMatch, std::size_t zLow, std::size_t zHigh) const noexcept {
    zHigh = std::min(zHigh, zQuery - 1);
    for (std::size_t w = zLow / 64; zLow <= zHigh && w <= zHigh / 64; ++w) {
      const std::uint64_t ullFrom = w == zLow / 64 ? ~std::uint64_t{0} << (zLow % 64) : ~std::uint64_t{0};
      const std::uint64_t ullTo = w == zHigh / 64 ? ~std::uint64_t{0} >> (63 - zHigh % 64) : ~std::uint64_t{0};
      if ((pMatch[w] & ullFrom & ullTo) != 0) {
        return true;
      }
    }
    return false;
  }

  // The changes down the column from query byte zAt, four of them, those
  // outside uKeep taken as none.
  static Steps stepsAt(const std::uint64_t* pRises, const std::uint64_t* pFalls, std::size_t zAt,
                       unsigned uKeep) noexcept {
    const unsigned uShift = zAt % 64;
    const auto uRises = static_cast<unsigned>(pRises[zAt / 64] >> uShift) & uKeep;
    const auto uFalls = static_cast<unsigned>(pFalls[zAt / 64] >> uShift) & uKeep;
    return kSteps[uRises | uFalls << 4];
  }

  struct RowCells {
    Least least;
    unsigned uLast;  // the cell of the whole query
  };

  // The least cell of row j, the least from query byte zFrom on, and its
  // last cell, running down the column four cells at a time.
  RowCells leastCells(std::size_t j, std::size_t zFrom) const noexcept {
    const std::uint64_t* pRises = &vecRises[j * zWords];
    const std::uint64_t* pFalls = &vecFalls[j * zWords];
    int iCell = static_cast<int>(j);
    int iAny = iCell;
    int iFrom = zFrom == 0 ? iCell : std::numeric_limits<int>::max();
    std::size_t zAt = 0;
    for (; zAt < zQuery && zAt + 4 <= zFrom; zAt += 4) {
      const Steps steps = stepsAt(pRises, pFalls, zAt, 0xF);
      iAny = std::min(iAny, iCell + steps.chLeast);
      iCell += steps.chSum;
    }
    if (zAt < zFrom && zAt < zQuery) {
      // Four cells about zFrom: the steps before it, then those from it.
      const unsigned uBefore = (1U << (zFrom - zAt)) - 1;
      const Steps steps = stepsAt(pRises, pFalls, zAt, 0xF);
      iAny = std::min(iAny, iCell + steps.chLeast);
      const int iCellFrom = iCell + stepsAt(pRises, pFalls, zAt, uBefore).chSum;
      iFrom = std::min(iFrom, iCellFrom + stepsAt(pRises, pFalls, zAt, 0xF & ~uBefore).chLeast);
      iCell += steps.chSum;
      zAt += 4;
    }
    for (; zAt < zQuery; zAt += 4) {
      const Steps steps = stepsAt(pRises, pFalls, zAt, 0xF);
      iAny = std::min(iAny, iCell + steps.chLeast);
      iFrom = std::min(iFrom, iCell + steps.chLeast);
      iCell += steps.chSum;
    }
    return {{static_cast<unsigned>(iAny), static_cast<unsigned>(std::min(iFrom, iCell))}, static_cast<unsigned>(iCell)};
  }

  std::size_t zQuery;
  std::size_t zWords;
  std::uint64_t ullLastMask;
  std::vector<std::uint64_t> vecMatches;  // by byte, where the query holds it; then a row of none
  std::vector<std::uint64_t> vecRises;    // by row, where a cell is one more than the cell above
  std::vector<std::uint64_t> vecFalls;    // by row, where a cell is one less than the cell above
  std::vector<std::uint64_t> vecSame;     // by row, where a cell equals the one above and to the left
  std::vector<unsigned> vecLeastAny;      // by row, its least cell
  std::vector<unsigned> vecLeastWhole;    // by row, the least last cell up to it
};

}  // namespace

std::string fullyFolded(std::string_view istrText) {
  std::string istrFolded;
  istrFolded.reserve(istrText.size());
  for (const char ch : istrText) {
    istrFolded.append(cp850::kFullyFolded[static_cast<unsigned char>(ch)].view());
  }
  return istrFolded;
}

// A keyword found, with what ranks it: tier, then within tier 4 how the
// beginning matched (0 exact, 1 case folded, 2 fully folded), edits, the
// keyword's length, and its number, which is its byte order.
struct KeywordSearch::Candidate {
  unsigned uTier;
  unsigned uBeginning;
  unsigned uEdits;
  std::size_t zLength;
  std::uint32_t ulKeyword;

  bool operator<(const Candidate& other) const noexcept {
    return std::tie(uTier, uBeginning, uEdits, zLength, ulKeyword) <
           std::tie(other.uTier, other.uBeginning, other.uEdits, other.zLength, other.ulKeyword);
  }
};

// The best candidates so far, at most zLimit of them (0: all), the worst
// on top of a heap.
class KeywordSearch::Ranking {
 public:
  explicit Ranking(std::size_t zLimit) : zLimit(zLimit) {}

  bool full() const noexcept { return zLimit != 0 && vecHeap.size() == zLimit; }
  const Candidate& worst() const noexcept { return vecHeap.front(); }

  void offer(const Candidate& candidate) {
    if (full()) {
      if (!(candidate < worst())) {
        return;
      }
      std::pop_heap(vecHeap.begin(), vecHeap.end());
      vecHeap.back() = candidate;
    } else {
      vecHeap.push_back(candidate);
    }
    std::push_heap(vecHeap.begin(), vecHeap.end());
  }

  std::vector<Candidate> best() && {
    std::sort_heap(vecHeap.begin(), vecHeap.end());
    return std::move(vecHeap);
  }

 private:
  std::size_t zLimit;
  std::vector<Candidate> vecHeap;
};

namespace {

std::string_view slice(const std::string& istrAll, const std::vector<std::uint32_t>& vecBegin,
                       std::uint32_t u) noexcept {
  return std::string_view(istrAll).substr(vecBegin[u], vecBegin[u + 1] - vecBegin[u]);
}

// The zCount bits (at most 64) of vecBits from bit zAt on.
std::uint64_t bitsAt(const std::vector<std::uint64_t>& vecBits, std::size_t zAt, std::size_t zCount) noexcept {
  const unsigned uShift = zAt % 64;
  std::uint64_t ullBits = vecBits[zAt / 64] >> uShift;
  if (uShift != 0 && uShift + zCount > 64) {
    ullBits |= vecBits[zAt / 64 + 1] << (64 - uShift);
  }
  return zCount == 64 ? ullBits : ullBits & ((std::uint64_t{1} << zCount) - 1);
}

// Sets in vecBits, from bit zAt on, the bits set in ullBits.
void addBits(std::vector<std::uint64_t>& vecBits, std::size_t zAt, std::uint64_t ullBits) noexcept {
  const unsigned uShift = zAt % 64;
  vecBits[zAt / 64] |= ullBits << uShift;
  if (uShift != 0 && (ullBits >> (64 - uShift)) != 0) {
    vecBits[zAt / 64 + 1] |= ullBits >> (64 - uShift);
  }
}

}  // namespace

std::string_view KeywordSearch::folded(std::uint32_t ulKey) const noexcept {
  return slice(strFolded, vecFoldedBegin, ulKey);
}

// The distinct keywords folded, in keyword order: the layout's material.
struct KeywordSearch::Folding {
  std::string strFolded;
  std::vector<std::uint32_t> vecBegin;
  std::vector<std::uint64_t> vecWordStarts;
  std::vector<std::uint8_t> vecLonger;

  std::uint32_t keywords() const noexcept { return static_cast<std::uint32_t>(vecBegin.size() - 1); }
  std::string_view folded(std::uint32_t ulKeyword) const noexcept { return slice(strFolded, vecBegin, ulKeyword); }
};

KeywordSearch::KeywordSearch(const KorvelIndexFile& file) {
  const Folding folding = foldKeywords(file);
  sortFolded(folding);
  layOut(folding);
  countSharedBeginnings();
}

KeywordSearch::Folding KeywordSearch::foldKeywords(const KorvelIndexFile& file) {
  const std::uint32_t ulCount = file.count();
  Folding folding;
  std::string& strAll = folding.strFolded;
  std::vector<std::uint64_t>& vecStarts = folding.vecWordStarts;
  vecKeywordStarts.resize(ulCount / 64 + 1);
  folding.vecBegin.reserve(std::size_t{ulCount} + 1);
  folding.vecLonger.reserve(ulCount);
  std::array<std::uint32_t, 256> aulKeywordBytes{};
  std::string_view istrPrevious;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const std::string_view istrKeyword = file.keyword(k);
    if (k > 0 && istrKeyword == istrPrevious) {
      continue;
    }
    istrPrevious = istrKeyword;
    // Room for every byte folded into two, cut back after.
    const std::size_t zBegin = strAll.size();
    strAll.resize(zBegin + 2 * istrKeyword.size());
    vecStarts.resize(strAll.size() / 64 + 2);
    std::size_t zAt = zBegin;
    // The word of vecStarts that zAt is in, kept here while zAt is in it.
    std::size_t zStartsWord = zAt / 64;
    std::uint64_t ullStarts = 0;
    // No word begins at the first byte, as none does after a digit but
    // another digit's, which begins none either.
    unsigned char uchKindBefore = kDigit;
    for (const char ch : istrKeyword) {
      const auto uch = static_cast<unsigned char>(ch);
      const unsigned char uchKind = kByteKinds[uch];
      if (zAt / 64 != zStartsWord) {
        vecStarts[zStartsWord] |= ullStarts;
        zStartsWord = zAt / 64;
        ullStarts = 0;
      }
      ullStarts |= std::uint64_t{kBeginsWord[uchKind << 4 | uchKindBefore]} << (zAt % 64);
      uchKindBefore = uchKind;
      const cp850::Folded& folded = cp850::kFullyFolded[uch];
      std::memcpy(&strAll[zAt], folded.ach.data(), folded.ach.size());
      zAt += folded.uchSize;
      ++aulKeywordBytes[uch];
    }
    vecStarts[zStartsWord] |= ullStarts;
    strAll.resize(zAt);
    if (zAt > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("too many keyword bytes to search");
    }
    markKeywordStart(static_cast<std::uint32_t>(folding.vecBegin.size()), k);
    folding.vecBegin.push_back(static_cast<std::uint32_t>(zBegin));
    folding.vecLonger.push_back(
        static_cast<std::uint8_t>(std::min<std::size_t>(zAt - zBegin - istrKeyword.size(), kLongerMost)));
  }
  markKeywordStart(static_cast<std::uint32_t>(folding.vecBegin.size()), ulCount);
  folding.vecBegin.push_back(static_cast<std::uint32_t>(strAll.size()));
  vecEvery64thStart.shrink_to_fit();
  for (unsigned u = 0; u < 256; ++u) {
    for (const char ch : cp850::kFullyFolded[u].view()) {
      aulByteCounts[static_cast<unsigned char>(ch)] += aulKeywordBytes[u];
    }
  }
  return folding;
}

// Sorted by the first 8 folded bytes, which mostly decide, then keys that
// share them by the next 8, and on; equal folded keywords in their byte
// order.
void KeywordSearch::sortFolded(const Folding& folding) {
  using Leading = std::pair<std::uint64_t, std::uint32_t>;
  const std::uint32_t ulKeywords = folding.keywords();
  // Eight folded bytes from zAt on as a number that sorts as they do, as
  // a keyword's order key does (no folded byte is 0); the bytes of the keys
  // after it may be read in the same go.
  const auto eightBytesAt = [&folding](std::uint32_t ulKeyword, std::size_t zAt) {
    const std::string_view istrKey = folding.folded(ulKeyword);
    const std::string_view istrRest = istrKey.substr(std::min(zAt, istrKey.size()));
    return format::orderKey(istrRest, folding.strFolded.size() -
                                          static_cast<std::size_t>(istrRest.data() - folding.strFolded.data()));
  };
  std::vector<Leading> vecLeading(ulKeywords);
  for (std::uint32_t ulKeyword = 0; ulKeyword < ulKeywords; ++ulKeyword) {
    vecLeading[ulKeyword] = {eightBytesAt(ulKeyword, 0), ulKeyword};
  }
  // A byte at a time from the eighth, each pass keeping the order of the
  // one before (keyword order first); a byte all keys share takes no pass.
  std::vector<Leading> vecSpare(ulKeywords);
  for (unsigned uShift = 0; uShift < 64; uShift += 8) {
    std::array<std::size_t, 257> azStarts{};
    for (const Leading& leading : vecLeading) {
      ++azStarts[(leading.first >> uShift & 0xFF) + 1];
    }
    if (std::find(azStarts.begin(), azStarts.end(), vecLeading.size()) != azStarts.end()) {
      continue;
    }
    std::partial_sum(azStarts.begin(), azStarts.end(), azStarts.begin());
    for (const Leading& leading : vecLeading) {
      vecSpare[azStarts[leading.first >> uShift & 0xFF]++] = leading;
    }
    vecLeading.swap(vecSpare);
  }
  vecSpare = {};
  // Runs that share their bytes up to zAt, and do not all end there.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> vecRuns;
  const auto addRuns = [&](std::size_t zBegin, std::size_t zEnd, std::size_t zAt) {
    for (std::size_t z = zBegin; z < zEnd;) {
      std::size_t zRunEnd = z + 1;
      bool fLonger = folding.folded(vecLeading[z].second).size() > zAt;
      for (; zRunEnd < zEnd && vecLeading[zRunEnd].first == vecLeading[z].first; ++zRunEnd) {
        fLonger = fLonger || folding.folded(vecLeading[zRunEnd].second).size() > zAt;
      }
      if (zRunEnd - z > 1 && fLonger) {
        vecRuns.emplace_back(z, zRunEnd, zAt);
      }
      z = zRunEnd;
    }
  };
  addRuns(0, vecLeading.size(), 8);
  while (!vecRuns.empty()) {
    const auto [zBegin, zEnd, zAt] = vecRuns.back();
    vecRuns.pop_back();
    for (std::size_t z = zBegin; z < zEnd; ++z) {
      vecLeading[z].first = eightBytesAt(vecLeading[z].second, zAt);
    }
    std::sort(vecLeading.begin() + static_cast<std::ptrdiff_t>(zBegin),
              vecLeading.begin() + static_cast<std::ptrdiff_t>(zEnd));
    addRuns(zBegin, zEnd, zAt + 8);
  }
  vecKeywordOf.resize(ulKeywords);
  std::transform(vecLeading.begin(), vecLeading.end(), vecKeywordOf.begin(),
                 [](const Leading& leading) { return leading.second; });
}

// The folded keywords, their word starts and lengths copied in key order.
void KeywordSearch::layOut(const Folding& folding) {
  strFolded.resize(folding.strFolded.size());
  vecFoldedBegin.resize(std::size_t{keys()} + 1);
  vecLonger.resize(keys());
  vecWordStarts.assign(folding.vecWordStarts.size(), 0);
  std::size_t zAt = 0;
  for (std::uint32_t ulKey = 0; ulKey < keys(); ++ulKey) {
    const std::uint32_t ulKeyword = vecKeywordOf[ulKey];
    const std::string_view istrKey = folding.folded(ulKeyword);
    std::copy(istrKey.begin(), istrKey.end(), strFolded.begin() + static_cast<std::ptrdiff_t>(zAt));
    for (std::size_t zDone = 0; zDone < istrKey.size(); zDone += 64) {
      const std::size_t zCount = std::min<std::size_t>(64, istrKey.size() - zDone);
      addBits(vecWordStarts, zAt + zDone, bitsAt(folding.vecWordStarts, folding.vecBegin[ulKeyword] + zDone, zCount));
    }
    vecFoldedBegin[ulKey] = static_cast<std::uint32_t>(zAt);
    vecLonger[ulKey] = folding.vecLonger[ulKeyword];
    zAt += istrKey.size();
  }
  vecFoldedBegin[keys()] = static_cast<std::uint32_t>(zAt);
}

void KeywordSearch::countSharedBeginnings() {
  vecSharedBefore.resize(keys());
  for (std::uint32_t ulKey = 1; ulKey < keys(); ++ulKey) {
    const std::string_view istrBefore = folded(ulKey - 1);
    const std::string_view istrKey = folded(ulKey);
    const std::size_t zMost = std::min({istrBefore.size(), istrKey.size(), std::size_t{kSharedMost}});
    std::size_t zShared = 0;
    while (zShared < zMost && istrBefore[zShared] == istrKey[zShared]) {
      ++zShared;
    }
    vecSharedBefore[ulKey] = static_cast<std::uint8_t>(zShared);
  }
}

// Keyword ulKeyword's record, as the keyword count's is, opens run
// ulKeyword of records; the runs (and one more for the end) are kept as a
// bit at the first record of each, with the record of every 64th run to
// start counting from.
void KeywordSearch::markKeywordStart(std::uint32_t ulKeyword, std::uint32_t ulRecord) {
  if (ulKeyword % 64 == 0) {
    vecEvery64thStart.push_back(ulRecord);
  }
  vecKeywordStarts[ulRecord / 64] |= std::uint64_t{1} << (ulRecord % 64);
}

std::uint32_t KeywordSearch::firstRecord(std::uint32_t ulKeyword) const noexcept {
  const std::uint32_t ulCounted = vecEvery64thStart[ulKeyword / 64];
  std::size_t zWord = ulCounted / 64;
  std::uint64_t ullStarts = vecKeywordStarts[zWord] & ~std::uint64_t{0} << (ulCounted % 64);
  unsigned uLeft = ulKeyword % 64;
  for (unsigned uHere = static_cast<unsigned>(std::popcount(ullStarts)); uLeft >= uHere;
       uHere = static_cast<unsigned>(std::popcount(ullStarts))) {
    uLeft -= uHere;
    ullStarts = vecKeywordStarts[++zWord];
  }
  for (; uLeft > 0; --uLeft) {
    ullStarts &= ullStarts - 1;
  }
  return static_cast<std::uint32_t>(zWord * 64 + static_cast<unsigned>(std::countr_zero(ullStarts)));
}

std::size_t KeywordSearch::memoryBytes() const noexcept {
  return strFolded.capacity() +
         (vecFoldedBegin.capacity() + vecEvery64thStart.capacity() + vecKeywordOf.capacity()) * sizeof(std::uint32_t) +
         (vecWordStarts.capacity() + vecKeywordStarts.capacity()) * sizeof(std::uint64_t) + vecLonger.capacity() +
         vecSharedBefore.capacity();
}

std::size_t KeywordSearch::keywordLength(const KorvelIndexFile& file, std::uint32_t ulKey) const {
  if (vecLonger[ulKey] == kLongerMost) {
    return file.keyword(firstRecord(vecKeywordOf[ulKey])).size();
  }
  return folded(ulKey).size() - vecLonger[ulKey];
}

template <class Below>
std::uint32_t KeywordSearch::firstNotBelow(std::uint32_t ulFrom, Below fBelow) const {
  std::uint32_t ulEnd = keys();
  while (ulFrom < ulEnd) {
    const std::uint32_t ulMiddle = ulFrom + (ulEnd - ulFrom) / 2;
    if (fBelow(folded(ulMiddle))) {
      ulFrom = ulMiddle + 1;
    } else {
      ulEnd = ulMiddle;
    }
  }
  return ulFrom;
}

// Tiers 1 to 4: the keywords whose folded form begins with the folded query,
// a run of keys.
void KeywordSearch::rankPrefixed(const KorvelIndexFile& file, std::string_view istrQuery,
                                 std::string_view istrFoldedQuery, Ranking& ranking) const {
  const std::uint32_t ulFirst = firstNotBelow(0, [&](std::string_view istrKey) { return istrKey < istrFoldedQuery; });
  const std::uint32_t ulEnd = firstNotBelow(ulFirst, [&](std::string_view istrKey) {
    return istrKey.substr(0, istrFoldedQuery.size()) == istrFoldedQuery;
  });
  for (std::uint32_t ulKey = ulFirst; ulKey != ulEnd; ++ulKey) {
    const std::uint32_t ulKeyword = vecKeywordOf[ulKey];
    // A longer keyword ranks in tier 4, at best as one that begins exactly
    // so: when that cannot get in, its record need not be read.
    if (ranking.full() && folded(ulKey).size() != istrFoldedQuery.size() &&
        !(Candidate{4, 0, 0, keywordLength(file, ulKey), ulKeyword} < ranking.worst())) {
      continue;
    }
    const std::string_view istrKeyword = file.keyword(firstRecord(ulKeyword));
    Candidate candidate{4, 0, 0, istrKeyword.size(), ulKeyword};
    const bool fCaseFolded = beginsCaseFolded(istrKeyword, istrQuery);
    if (folded(ulKey).size() == istrFoldedQuery.size()) {
      candidate.uTier = istrKeyword == istrQuery ? 1 : fCaseFolded && istrKeyword.size() == istrQuery.size() ? 2 : 3;
    } else {
      candidate.uBeginning = istrKeyword.substr(0, istrQuery.size()) == istrQuery ? 0 : fCaseFolded ? 1 : 2;
    }
    ranking.offer(candidate);
  }
}

// Tiers 5 and 6: the keywords that hold the folded query further on, found
// in one pass over all folded keys.
void KeywordSearch::rankContaining(const KorvelIndexFile& file, std::string_view istrFoldedQuery,
                                   Ranking& ranking) const {
  const std::string_view istrAll(strFolded);
  const std::size_t zQuery = istrFoldedQuery.size();
  // The two neighbouring bytes of the query that the folded keys likely
  // hold together least often lead the scan, which tests many places at a
  // time for them; a query of one byte leads with it alone.
  const auto count = [this](char ch) { return std::uint64_t{aulByteCounts[static_cast<unsigned char>(ch)]}; };
  const std::size_t zApart = zQuery > 1 ? 1 : 0;
  std::size_t zRare = 0;
  for (std::size_t i = 1; i + zApart < zQuery; ++i) {
    if (count(istrFoldedQuery[i]) * count(istrFoldedQuery[i + zApart]) <
        count(istrFoldedQuery[zRare]) * count(istrFoldedQuery[zRare + zApart])) {
      zRare = i;
    }
  }
  const char chRare = istrFoldedQuery[zRare];
  const char chRareNext = istrFoldedQuery[zRare + zApart];
  const auto findFrom = [&](std::size_t zFrom) {
    for (std::size_t zRareAt = zFrom + zRare;
         (zRareAt = scan::findPair(istrAll, zRareAt, chRare, chRareNext, zApart)) != std::string_view::npos;
         ++zRareAt) {
      // Compared here, byte by byte: most places differ at once, sooner
      // than a call of memcmp would return.
      const std::size_t zAt = zRareAt - zRare;
      std::size_t i = 0;
      while (i < zQuery && zAt + i < istrAll.size() && istrAll[zAt + i] == istrFoldedQuery[i]) {
        ++i;
      }
      if (i == zQuery) {
        return zAt;
      }
    }
    return std::string_view::npos;
  };
  std::size_t zAt = 0;
  while ((zAt = findFrom(zAt)) != std::string_view::npos) {
    const auto ulKey = static_cast<std::uint32_t>(
        std::upper_bound(vecFoldedBegin.begin(), vecFoldedBegin.end(), zAt) - vecFoldedBegin.begin() - 1);
    const std::size_t zBegin = vecFoldedBegin[ulKey];
    const std::size_t zEnd = vecFoldedBegin[ulKey + 1];
    // A keyword that begins with the query ranked in tiers 1 to 4; a match
    // across the end of a key is none.
    if (zAt != zBegin && zAt + istrFoldedQuery.size() <= zEnd) {
      bool fWordStart = false;
      for (std::size_t zFrom = zAt; zFrom != std::string_view::npos && !fWordStart;
           zFrom = istrAll.substr(0, zEnd).find(istrFoldedQuery, zFrom + 1)) {
        fWordStart = isWordStart(zFrom);
      }
      ranking.offer({fWordStart ? 5U : 6U, 0, 0, keywordLength(file, ulKey), vecKeywordOf[ulKey]});
    }
    zAt = std::max(zEnd, zAt + 1);
  }
}

// Tier 7: the keywords within a third of the query's length in edits of
// the query, whole or at their beginning, that do not hold it. The keywords
// are walked in folded order, each reusing the rows of the table for the
// beginning it shares with the one before; a beginning from which no key
// can come near enough is skipped with every keyword that shares it.
void KeywordSearch::rankNear(const KorvelIndexFile& file, std::string_view istrFoldedQuery, Ranking& ranking) const {
  unsigned uMost = static_cast<unsigned>(istrFoldedQuery.size() / 3);
  const std::size_t zMostRows = istrFoldedQuery.size() + uMost;
  EditRows rows(istrFoldedQuery, zMostRows);
  std::size_t zFilled = 0;  // the rows filled for the keyword before
  for (std::uint32_t ulKey = 0; ulKey < keys();) {
    if (ranking.full()) {
      // Only fewer edits, or as many and a shorter keyword, get in now; a
      // keyword of tier 7 has at least one.
      uMost = std::min(uMost, ranking.worst().uEdits);
      if (uMost == 0) {
        return;
      }
    }
    const std::string_view istrKey = folded(ulKey);
    if (istrKey.size() + uMost < istrFoldedQuery.size()) {
      // Too short to come within uMost even whole: its rows would serve
      // only the keys after it, which fill their own from what they share.
      zFilled = std::min<std::size_t>(zFilled, vecSharedBefore[ulKey]);
      ++ulKey;
      continue;
    }
    const std::size_t zRows = std::min(istrKey.size(), zMostRows);
    // The key before, or any of a run skipped, shares as many bytes with
    // this one as the last of them does.
    const std::size_t zShared = std::min({std::size_t{vecSharedBefore[ulKey]}, zFilled, zRows});
    std::size_t zDead = 0;      // the row after which no key of this beginning is near
    std::size_t zLast = zRows;  // the row after which this key comes no nearer
    for (std::size_t j = zShared + 1; j <= zLast && zDead == 0; ++j) {
      const EditRows::Least least = rows.fill(istrKey, j, uMost);
      if (least.uAnyKey > uMost) {
        zDead = j;
      } else if (least.uThisKey > uMost) {
        zLast = j;
      }
    }
    zFilled = zDead == 0 ? zLast : zDead - 1;
    // Past a dead row every key of that beginning has the edits of the
    // rows before it.
    const std::uint32_t ulEnd = zDead == 0 ? ulKey + 1 : endOfRun(ulKey + 1, zDead);
    const unsigned uEdits = rows.leastWhole(zFilled);
    if (uEdits > uMost) {
      ulKey = ulEnd;
      continue;
    }
    for (; ulKey < ulEnd; ++ulKey) {
      if (folded(ulKey).find(istrFoldedQuery) == std::string_view::npos) {
        ranking.offer({7, 0, uEdits, keywordLength(file, ulKey), vecKeywordOf[ulKey]});
      }
    }
  }
}

// Eight keys at a time, while zShared is small enough to be told so.
std::uint32_t KeywordSearch::endOfRun(std::uint32_t ulFrom, std::size_t zShared) const noexcept {
  const std::uint8_t* pShared = vecSharedBefore.data();
  for (; zShared <= 128 && ulFrom + 8 <= keys(); ulFrom += 8) {
    const std::uint64_t ullBelow = bytesBelow(bytesAt(pShared + ulFrom), static_cast<unsigned char>(zShared));
    if (ullBelow != 0) {
      return ulFrom + static_cast<std::uint32_t>(std::countr_zero(ullBelow) / 8);
    }
  }
  while (ulFrom < keys() && pShared[ulFrom] >= zShared) {
    ++ulFrom;
  }
  return ulFrom;
}

std::vector<SearchHit> KeywordSearch::search(const KorvelIndexFile& file, std::string_view istrQuery,
                                             std::size_t zLimit) const {
  const std::string istrFoldedQuery = fullyFolded(istrQuery);
  std::vector<SearchHit> vecHits;
  if (istrFoldedQuery.empty()) {
    return vecHits;
  }
  Ranking ranking(zLimit);
  // Each step's keywords rank after all of the step before.
  rankPrefixed(file, istrQuery, istrFoldedQuery, ranking);
  if (!ranking.full()) {
    rankContaining(file, istrFoldedQuery, ranking);
  }
  if (!ranking.full() && istrFoldedQuery.size() >= 3) {
    rankNear(file, istrFoldedQuery, ranking);
  }
  for (const Candidate& candidate : std::move(ranking).best()) {
    const std::uint32_t ulFirst = firstRecord(candidate.ulKeyword);
    vecHits.push_back({file.keyword(ulFirst), {ulFirst, firstRecord(candidate.ulKeyword + 1)}, candidate.uTier,
                       candidate.uEdits});
  }
  return vecHits;
}

}  // namespace korvel
