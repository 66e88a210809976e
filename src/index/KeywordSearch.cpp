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

// Whether istrText begins with istrStart once both have their case folded.
bool beginsCaseFolded(std::string_view istrText, std::string_view istrStart) noexcept {
  return istrText.size() >= istrStart.size() &&
         std::equal(istrStart.begin(), istrStart.end(), istrText.begin(), [](char chA, char chB) {
           return cp850::kCaseFolded[static_cast<unsigned char>(chA)] ==
                  cp850::kCaseFolded[static_cast<unsigned char>(chB)];
         });
}

// The restricted Damerau-Levenshtein table (a byte inserted, deleted,
// replaced, or two adjacent bytes swapped; no byte edited twice) between the
// beginnings of a key, row by row, and the query. Keys taken in sorted
// order share their first rows with the key before, as in a walk of a trie.
class EditRows {
 public:
  struct Least {
    unsigned uAnyKey;
    unsigned uThisKey;
  };

  EditRows(std::string_view istrQuery, std::size_t zMostRows)
      : istrQuery(istrQuery), zWidth(istrQuery.size() + 1), vecCells((zMostRows + 1) * zWidth),
        vecLeastWhole(zMostRows + 1) {
    for (std::size_t i = 0; i < zWidth; ++i) {
      vecCells[i] = static_cast<unsigned>(i);
    }
    vecLeastWhole[0] = static_cast<unsigned>(istrQuery.size());
  }

  // Fills row j (from 1) for the key, whose rows up to j - 1 are filled;
  // returns the row's least cell, the fewest edits any key that begins as
  // this one does up to j can still reach, and the fewest this key itself
  // can: its bytes left are too few for the query's bytes left, each one
  // missing being an edit. Only the cells within uMost of
  // the diagonal are computed, uMost never more than for the rows before:
  // the others exceed uMost, and those the next rows read are set above it.
  Least fill(std::string_view istrKey, std::size_t j, unsigned uMost) noexcept {
    unsigned* pRow = &vecCells[j * zWidth];
    const unsigned* pLast = pRow - zWidth;
    const unsigned* pBefore = j > 1 ? pLast - zWidth : nullptr;
    const char chKey = istrKey[j - 1];
    const unsigned uFar = uMost + 1;
    const std::size_t zQuery = zWidth - 1;
    const std::size_t zLow = j > uMost ? j - uMost : 1;
    const std::size_t zHigh = std::min(zQuery, j + uMost);
    if (zLow > zQuery) {
      // More bytes of the key than the query has and uMost more.
      vecLeastWhole[j] = vecLeastWhole[j - 1];
      return {uFar, uFar};
    }
    pRow[zLow - 1] = zLow == 1 ? static_cast<unsigned>(j) : uFar;
    if (zHigh < zQuery) {
      pRow[zHigh + 1] = uFar;
    }
    const std::size_t zKeyLeft = istrKey.size() - j;
    const auto missing = [&](std::size_t i) { return zQuery - i > zKeyLeft ? static_cast<unsigned>(zQuery - i - zKeyLeft) : 0U; };
    Least least{pRow[zLow - 1], pRow[zLow - 1] + missing(zLow - 1)};
    for (std::size_t i = zLow; i <= zHigh; ++i) {
      unsigned uCell = std::min({pLast[i - 1] + (istrQuery[i - 1] == chKey ? 0U : 1U), pLast[i] + 1, pRow[i - 1] + 1});
      if (pBefore != nullptr && i > 1 && istrQuery[i - 1] == istrKey[j - 2] && istrQuery[i - 2] == chKey) {
        uCell = std::min(uCell, pBefore[i - 2] + 1);
      }
      pRow[i] = uCell;
      least.uAnyKey = std::min(least.uAnyKey, uCell);
      least.uThisKey = std::min(least.uThisKey, uCell + missing(i));
    }
    vecLeastWhole[j] = std::min(vecLeastWhole[j - 1], zHigh == zQuery ? pRow[zQuery] : uFar);
    return least;
  }

  // The fewest edits from the query to any of the key's first j bytes' beginnings.
  unsigned leastWhole(std::size_t j) const noexcept { return vecLeastWhole[j]; }

 private:
  std::string_view istrQuery;
  std::size_t zWidth;
  std::vector<unsigned> vecCells;
  std::vector<unsigned> vecLeastWhole;  // by row, the least last cell up to it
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
  std::uint32_t ulKey;

  bool operator<(const Candidate& other) const noexcept {
    return std::tie(uTier, uBeginning, uEdits, zLength, ulKey) <
           std::tie(other.uTier, other.uBeginning, other.uEdits, other.zLength, other.ulKey);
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

KeywordSearch::KeywordSearch(const KorvelIndexFile& file) {
  foldKeywords(file);
  sortFolded();
  countSharedBeginnings();
}

void KeywordSearch::foldKeywords(const KorvelIndexFile& file) {
  const std::uint32_t ulCount = file.count();
  vecKeyStarts.resize(ulCount / 64 + 1);
  vecFoldedBegin.reserve(std::size_t{ulCount} + 1);
  vecLonger.reserve(ulCount);
  std::string_view istrPrevious;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const std::string_view istrKeyword = file.keyword(k);
    if (k > 0 && istrKeyword == istrPrevious) {
      continue;
    }
    istrPrevious = istrKeyword;
    const std::size_t zBegin = strFolded.size();
    vecWordStarts.resize((zBegin + 2 * istrKeyword.size()) / 64 + 1);
    unsigned char uchKindBefore = kOther;
    for (std::size_t i = 0; i < istrKeyword.size(); ++i) {
      const auto uch = static_cast<unsigned char>(istrKeyword[i]);
      const unsigned char uchKind = kByteKinds[uch];
      if (i > 0 && beginsWord(uchKind, uchKindBefore)) {
        vecWordStarts[strFolded.size() / 64] |= std::uint64_t{1} << (strFolded.size() % 64);
      }
      uchKindBefore = uchKind;
      const cp850::Folded& folded = cp850::kFullyFolded[uch];
      for (unsigned char u = 0; u < folded.uchSize; ++u) {
        strFolded.push_back(folded.ach[u]);
        ++aulByteCounts[static_cast<unsigned char>(folded.ach[u])];
      }
    }
    if (strFolded.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("too many keyword bytes to search");
    }
    vecFoldedBegin.push_back(static_cast<std::uint32_t>(zBegin));
    markKeyStart(k);
    vecLonger.push_back(
        static_cast<std::uint8_t>(std::min<std::size_t>(strFolded.size() - zBegin - istrKeyword.size(), kLongerMost)));
  }
  vecFoldedBegin.push_back(static_cast<std::uint32_t>(strFolded.size()));
  markKeyStart(ulCount);
  vecWordStarts.resize(strFolded.size() / 64 + 1);
  vecFoldedBegin.shrink_to_fit();
  vecEvery64thStart.shrink_to_fit();
  strFolded.shrink_to_fit();
  vecLonger.shrink_to_fit();
  vecWordStarts.shrink_to_fit();
}

// Sorted by the first 8 folded bytes, which mostly decide, then by the rest;
// equal folded keywords in their byte order.
void KeywordSearch::sortFolded() {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> vecLeading(keys());
  for (std::uint32_t ulKey = 0; ulKey < keys(); ++ulKey) {
    const std::string_view istrKey = folded(ulKey);
    std::uint64_t ullLeading = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      ullLeading = ullLeading << 8 | (i < istrKey.size() ? static_cast<unsigned char>(istrKey[i]) : 0U);
    }
    vecLeading[ulKey] = {ullLeading, ulKey};
  }
  // A byte at a time from the eighth, each pass keeping the order of the
  // one before (keyword order first); a byte all keys share takes no pass.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> vecSpare(keys());
  for (unsigned uShift = 0; uShift < 64; uShift += 8) {
    std::array<std::size_t, 257> azStarts{};
    for (const auto& leading : vecLeading) {
      ++azStarts[(leading.first >> uShift & 0xFF) + 1];
    }
    if (std::find(azStarts.begin(), azStarts.end(), vecLeading.size()) != azStarts.end()) {
      continue;
    }
    std::partial_sum(azStarts.begin(), azStarts.end(), azStarts.begin());
    for (const auto& leading : vecLeading) {
      vecSpare[azStarts[leading.first >> uShift & 0xFF]++] = leading;
    }
    vecLeading.swap(vecSpare);
  }
  vecSpare = {};
  // Keys that share the first 8 folded bytes, by the rest.
  for (auto it = vecLeading.begin(); it != vecLeading.end();) {
    const auto itRunEnd = std::find_if(it + 1, vecLeading.end(), [it](const auto& leading) { return leading.first != it->first; });
    if (itRunEnd - it > 1) {
      std::sort(it, itRunEnd, [this](const auto& left, const auto& right) {
        const int iOrder = folded(left.second).compare(folded(right.second));
        return iOrder != 0 ? iOrder < 0 : left.second < right.second;
      });
    }
    it = itRunEnd;
  }
  vecFoldedOrder.resize(keys());
  std::transform(vecLeading.begin(), vecLeading.end(), vecFoldedOrder.begin(),
                 [](const auto& leading) { return leading.second; });
}

void KeywordSearch::countSharedBeginnings() {
  vecSharedBefore.resize(keys());
  for (std::size_t z = 1; z < vecFoldedOrder.size(); ++z) {
    const std::string_view istrBefore = folded(vecFoldedOrder[z - 1]);
    const std::string_view istrKey = folded(vecFoldedOrder[z]);
    const std::size_t zMost = std::min({istrBefore.size(), istrKey.size(), std::size_t{kSharedMost}});
    std::size_t zShared = 0;
    while (zShared < zMost && istrBefore[zShared] == istrKey[zShared]) {
      ++zShared;
    }
    vecSharedBefore[z] = static_cast<std::uint8_t>(zShared);
  }
}

// Key ulKey's record, as the key count's is, opens run ulKey of records;
// the runs (and one more for the end) are kept as a bit at the first
// record of each, with the record of every 64th run to start counting from.
void KeywordSearch::markKeyStart(std::uint32_t ulRecord) {
  if ((vecFoldedBegin.size() - 1) % 64 == 0) {
    vecEvery64thStart.push_back(ulRecord);
  }
  vecKeyStarts[ulRecord / 64] |= std::uint64_t{1} << (ulRecord % 64);
}

std::uint32_t KeywordSearch::firstRecord(std::uint32_t ulKey) const noexcept {
  const std::uint32_t ulCounted = vecEvery64thStart[ulKey / 64];
  std::size_t zWord = ulCounted / 64;
  std::uint64_t ullStarts = vecKeyStarts[zWord] & ~std::uint64_t{0} << (ulCounted % 64);
  unsigned uLeft = ulKey % 64;
  for (unsigned uHere = static_cast<unsigned>(std::popcount(ullStarts)); uLeft >= uHere;
       uHere = static_cast<unsigned>(std::popcount(ullStarts))) {
    uLeft -= uHere;
    ullStarts = vecKeyStarts[++zWord];
  }
  for (; uLeft > 0; --uLeft) {
    ullStarts &= ullStarts - 1;
  }
  return static_cast<std::uint32_t>(zWord * 64 + static_cast<unsigned>(std::countr_zero(ullStarts)));
}

std::size_t KeywordSearch::memoryBytes() const noexcept {
  return strFolded.capacity() + (vecFoldedBegin.capacity() + vecEvery64thStart.capacity() + vecFoldedOrder.capacity()) * sizeof(std::uint32_t) +
         (vecWordStarts.capacity() + vecKeyStarts.capacity()) * sizeof(std::uint64_t) + vecLonger.capacity() + vecSharedBefore.capacity();
}

std::size_t KeywordSearch::keywordLength(const KorvelIndexFile& file, std::uint32_t ulKey) const {
  if (vecLonger[ulKey] == kLongerMost) {
    return file.keyword(firstRecord(ulKey)).size();
  }
  return folded(ulKey).size() - vecLonger[ulKey];
}

// Tiers 1 to 4: the keywords whose folded form begins with the folded query,
// a run in the folded order.
void KeywordSearch::rankPrefixed(const KorvelIndexFile& file, std::string_view istrQuery,
                                 std::string_view istrFoldedQuery, Ranking& ranking) const {
  const auto itFirst = std::lower_bound(vecFoldedOrder.begin(), vecFoldedOrder.end(), istrFoldedQuery,
                                        [this](std::uint32_t ulKey, std::string_view istr) { return folded(ulKey) < istr; });
  const auto itEnd = std::partition_point(itFirst, vecFoldedOrder.end(), [&](std::uint32_t ulKey) {
    return folded(ulKey).substr(0, istrFoldedQuery.size()) == istrFoldedQuery;
  });
  for (auto it = itFirst; it != itEnd; ++it) {
    const std::uint32_t ulKey = *it;
    // A longer keyword ranks in tier 4, at best as one that begins exactly
    // so: when that cannot get in, its record need not be read.
    if (ranking.full() && folded(ulKey).size() != istrFoldedQuery.size() &&
        !(Candidate{4, 0, 0, keywordLength(file, ulKey), ulKey} < ranking.worst())) {
      continue;
    }
    const std::string_view istrKeyword = file.keyword(firstRecord(ulKey));
    Candidate candidate{4, 0, 0, istrKeyword.size(), ulKey};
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
// in one pass over all folded keywords.
void KeywordSearch::rankContaining(const KorvelIndexFile& file, std::string_view istrFoldedQuery,
                                   Ranking& ranking) const {
  const std::string_view istrAll(strFolded);
  // The query's byte that the folded keywords hold least often leads the
  // scan: memchr passes over the rest far faster than a search for the
  // whole query.
  const std::size_t zRare = static_cast<std::size_t>(
      std::min_element(istrFoldedQuery.begin(), istrFoldedQuery.end(),
                       [this](char chA, char chB) {
                         return aulByteCounts[static_cast<unsigned char>(chA)] <
                                aulByteCounts[static_cast<unsigned char>(chB)];
                       }) -
      istrFoldedQuery.begin());
  const auto findFrom = [&](std::size_t zFrom) {
    for (std::size_t zRareAt = zFrom + zRare; zRareAt < istrAll.size(); ++zRareAt) {
      const void* pRare = std::memchr(istrAll.data() + zRareAt, istrFoldedQuery[zRare], istrAll.size() - zRareAt);
      if (pRare == nullptr) {
        break;
      }
      zRareAt = static_cast<std::size_t>(static_cast<const char*>(pRare) - istrAll.data());
      if (istrAll.compare(zRareAt - zRare, istrFoldedQuery.size(), istrFoldedQuery) == 0) {
        return zRareAt - zRare;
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
    // across the end of a keyword is none.
    if (zAt != zBegin && zAt + istrFoldedQuery.size() <= zEnd) {
      bool fWordStart = false;
      for (std::size_t zFrom = zAt; zFrom != std::string_view::npos && !fWordStart;
           zFrom = istrAll.substr(0, zEnd).find(istrFoldedQuery, zFrom + 1)) {
        fWordStart = isWordStart(zFrom);
      }
      ranking.offer({fWordStart ? 5U : 6U, 0, 0, keywordLength(file, ulKey), ulKey});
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
  for (std::size_t zAt = 0; zAt < vecFoldedOrder.size();) {
    if (ranking.full()) {
      // Only fewer edits, or as many and a shorter keyword, get in now; a
      // keyword of tier 7 has at least one.
      uMost = std::min(uMost, ranking.worst().uEdits);
      if (uMost == 0) {
        return;
      }
    }
    const std::string_view istrKey = folded(vecFoldedOrder[zAt]);
    const std::size_t zRows = std::min(istrKey.size(), zMostRows);
    // The keyword before, or any of a run skipped, shares as many bytes with
    // this one as the last of them does.
    const std::size_t zShared = std::min({std::size_t{vecSharedBefore[zAt]}, zFilled, zRows});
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
    // Past a dead row every keyword of that beginning has the edits of the
    // rows before it.
    std::size_t zEnd = zAt + 1;
    while (zDead != 0 && zEnd < vecFoldedOrder.size() && vecSharedBefore[zEnd] >= zDead) {
      ++zEnd;
    }
    const unsigned uEdits = rows.leastWhole(zFilled);
    for (; zAt < zEnd; ++zAt) {
      const std::uint32_t ulNear = vecFoldedOrder[zAt];
      if (uEdits <= uMost && folded(ulNear).find(istrFoldedQuery) == std::string_view::npos) {
        ranking.offer({7, 0, uEdits, keywordLength(file, ulNear), ulNear});
      }
    }
  }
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
    const std::uint32_t ulFirst = firstRecord(candidate.ulKey);
    vecHits.push_back({file.keyword(ulFirst), {ulFirst, firstRecord(candidate.ulKey + 1)}, candidate.uTier,
                       candidate.uEdits});
  }
  return vecHits;
}

}  // namespace korvel
