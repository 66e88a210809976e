#include "KeywordSearch.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

// The letters a-z, the digits, and five classes for every other byte: a
// keyword within k edits of the query misses at most k of the query's classes.
constexpr std::uint32_t letterClass(unsigned char uch) noexcept {
  if (uch >= 'a' && uch <= 'z') {
    return std::uint32_t{1} << (uch - 'a');
  }
  if (uch >= '0' && uch <= '9') {
    return std::uint32_t{1} << 26;
  }
  return std::uint32_t{1} << (27 + uch % 5);
}

std::uint32_t lettersOf(std::string_view istr) noexcept {
  std::uint32_t ulLetters = 0;
  for (const char ch : istr) {
    ulLetters |= letterClass(static_cast<unsigned char>(ch));
  }
  return ulLetters;
}

bool isDigit(unsigned char uch) noexcept { return uch >= '0' && uch <= '9'; }

// Whether a word of the keyword begins at byte i (above 0): after a change
// from a small to a capital letter, at a digit after something else, or
// after one of _ . : - /.
bool beginsWord(std::string_view istrKeyword, std::size_t i) noexcept {
  const auto uch = static_cast<unsigned char>(istrKeyword[i]);
  const auto uchBefore = static_cast<unsigned char>(istrKeyword[i - 1]);
  return (cp850::isUpper(uch) && cp850::isLower(uchBefore)) || (isDigit(uch) && !isDigit(uchBefore)) ||
         std::string_view("_.:-/").find(static_cast<char>(uchBefore)) != std::string_view::npos;
}

// Whether istrText begins with istrStart once both have their case folded.
bool beginsCaseFolded(std::string_view istrText, std::string_view istrStart) noexcept {
  return istrText.size() >= istrStart.size() &&
         std::equal(istrStart.begin(), istrStart.end(), istrText.begin(), [](char chA, char chB) {
           return cp850::kCaseFolded[static_cast<unsigned char>(chA)] ==
                  cp850::kCaseFolded[static_cast<unsigned char>(chB)];
         });
}

// The fewest restricted Damerau-Levenshtein edits (a byte inserted,
// deleted, replaced, or two adjacent bytes swapped; no byte edited twice)
// that turn the query into a key or into a beginning of it, when they are
// at most uMost; more than uMost otherwise. Only the band of the table
// within uMost of its diagonal is computed.
class NearMatcher {
 public:
  NearMatcher(std::string_view istrQuery, unsigned uMost) : istrQuery(istrQuery), uMost(uMost) {
    for (auto& vecRow : avecRows) {
      vecRow.resize(istrQuery.size() + uMost + 2);
    }
  }

  void lower(unsigned uNewMost) noexcept { uMost = std::min(uMost, uNewMost); }
  unsigned most() const noexcept { return uMost; }

  unsigned edits(std::string_view istrKey) noexcept {
    const std::size_t zQuery = istrQuery.size();
    const std::size_t zKey = std::min(istrKey.size(), zQuery + uMost);
    const unsigned uFar = uMost + 1;
    if (zKey + uMost < zQuery) {
      return uFar;
    }
    std::vector<unsigned>* pBefore = &avecRows[0];
    std::vector<unsigned>* pLast = &avecRows[1];
    std::vector<unsigned>* pRow = &avecRows[2];
    for (std::size_t j = 0; j <= zKey; ++j) {
      (*pLast)[j] = j <= uMost ? static_cast<unsigned>(j) : uFar;
    }
    for (std::size_t i = 1; i <= zQuery; ++i) {
      std::vector<unsigned>& row = *pRow;
      const std::vector<unsigned>& last = *pLast;
      const std::vector<unsigned>& before = *pBefore;
      const std::size_t zLow = i > uMost ? i - uMost : 1;
      const std::size_t zHigh = std::min(zKey, i + uMost);
      row[zLow - 1] = zLow == 1 && i <= uMost ? static_cast<unsigned>(i) : uFar;
      if (zHigh + 1 <= zKey) {
        row[zHigh + 1] = uFar;
      }
      unsigned uRowLeast = row[zLow - 1];
      for (std::size_t j = zLow; j <= zHigh; ++j) {
        const bool fSame = istrQuery[i - 1] == istrKey[j - 1];
        unsigned uCell = std::min({last[j - 1] + (fSame ? 0U : 1U), last[j] + 1, row[j - 1] + 1});
        if (i > 1 && j > 1 && istrQuery[i - 1] == istrKey[j - 2] && istrQuery[i - 2] == istrKey[j - 1]) {
          uCell = std::min(uCell, before[j - 2] + 1);
        }
        row[j] = std::min(uCell, uFar);
        uRowLeast = std::min(uRowLeast, row[j]);
      }
      if (uRowLeast > uMost) {
        return uFar;
      }
      pBefore = std::exchange(pLast, std::exchange(pRow, pBefore));
    }
    const std::size_t zFrom = zQuery > uMost ? zQuery - uMost : 0;
    return *std::min_element(pLast->begin() + static_cast<std::ptrdiff_t>(zFrom),
                             pLast->begin() + static_cast<std::ptrdiff_t>(zKey) + 1);
  }

 private:
  std::string_view istrQuery;
  unsigned uMost;
  std::array<std::vector<unsigned>, 3> avecRows;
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
  const std::uint32_t ulCount = file.count();
  std::string_view istrPrevious;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const std::string_view istrKeyword = file.keyword(k);
    if (k > 0 && istrKeyword == istrPrevious) {
      continue;
    }
    istrPrevious = istrKeyword;
    const std::size_t zBegin = strFolded.size();
    for (std::size_t i = 0; i < istrKeyword.size(); ++i) {
      if (strFolded.size() / 64 >= vecWordStarts.size()) {
        vecWordStarts.push_back(0);
      }
      if (i > 0 && beginsWord(istrKeyword, i)) {
        vecWordStarts[strFolded.size() / 64] |= std::uint64_t{1} << (strFolded.size() % 64);
      }
      strFolded.append(cp850::kFullyFolded[static_cast<unsigned char>(istrKeyword[i])].view());
    }
    if (strFolded.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("too many keyword bytes to search");
    }
    vecFirstRecord.push_back(k);
    vecFoldedBegin.push_back(static_cast<std::uint32_t>(zBegin));
    vecLetters.push_back(lettersOf(std::string_view(strFolded).substr(zBegin)));
    vecLonger.push_back(
        static_cast<std::uint8_t>(std::min<std::size_t>(strFolded.size() - zBegin - istrKeyword.size(), kLongerMost)));
  }
  vecFirstRecord.push_back(ulCount);
  vecFoldedBegin.push_back(static_cast<std::uint32_t>(strFolded.size()));
  vecWordStarts.resize(strFolded.size() / 64 + 1);
  for (auto* pVector : {&vecFirstRecord, &vecFoldedBegin, &vecLetters}) {
    pVector->shrink_to_fit();
  }
  strFolded.shrink_to_fit();
  vecLonger.shrink_to_fit();
  vecWordStarts.shrink_to_fit();

  // Sorted by the first 8 folded bytes, which mostly decide, then by the
  // rest; equal folded keywords in their byte order.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> vecLeading(keys());
  for (std::uint32_t ulKey = 0; ulKey < keys(); ++ulKey) {
    const std::string_view istrKey = folded(ulKey);
    std::uint64_t ullLeading = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      ullLeading = ullLeading << 8 | (i < istrKey.size() ? static_cast<unsigned char>(istrKey[i]) : 0U);
    }
    vecLeading[ulKey] = {ullLeading, ulKey};
  }
  std::sort(vecLeading.begin(), vecLeading.end(), [this](const auto& left, const auto& right) {
    if (left.first != right.first) {
      return left.first < right.first;
    }
    const int iOrder = folded(left.second).compare(folded(right.second));
    return iOrder != 0 ? iOrder < 0 : left.second < right.second;
  });
  vecFoldedOrder.resize(keys());
  std::transform(vecLeading.begin(), vecLeading.end(), vecFoldedOrder.begin(),
                 [](const auto& leading) { return leading.second; });
}

std::size_t KeywordSearch::memoryBytes() const noexcept {
  return strFolded.capacity() + (vecFoldedBegin.capacity() + vecFirstRecord.capacity() + vecFoldedOrder.capacity() +
                                 vecLetters.capacity()) * sizeof(std::uint32_t) +
         vecWordStarts.capacity() * sizeof(std::uint64_t) + vecLonger.capacity();
}

std::size_t KeywordSearch::keywordLength(const KorvelIndexFile& file, std::uint32_t ulKey) const {
  if (vecLonger[ulKey] == kLongerMost) {
    return file.keyword(vecFirstRecord[ulKey]).size();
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
    const std::string_view istrKeyword = file.keyword(vecFirstRecord[ulKey]);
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
  std::size_t zAt = 0;
  while ((zAt = istrAll.find(istrFoldedQuery, zAt)) != std::string_view::npos) {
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
// the query, whole or at their beginning, that do not hold it.
void KeywordSearch::rankNear(const KorvelIndexFile& file, std::string_view istrFoldedQuery, Ranking& ranking) const {
  NearMatcher matcher(istrFoldedQuery, static_cast<unsigned>(istrFoldedQuery.size() / 3));
  const std::uint32_t ulQueryLetters = lettersOf(istrFoldedQuery);
  for (std::uint32_t ulKey = 0; ulKey < keys(); ++ulKey) {
    if (ranking.full()) {
      // Only fewer edits, or as many and a shorter keyword, get in now.
      matcher.lower(ranking.worst().uTier == 7 ? ranking.worst().uEdits : 0);
      if (matcher.most() == 0) {
        return;
      }
    }
    const std::string_view istrKey = folded(ulKey);
    if (istrKey.size() + matcher.most() < istrFoldedQuery.size() ||
        static_cast<unsigned>(std::popcount(ulQueryLetters & ~vecLetters[ulKey])) > matcher.most()) {
      continue;
    }
    const unsigned uEdits = matcher.edits(istrKey);
    if (uEdits <= matcher.most() && istrKey.find(istrFoldedQuery) == std::string_view::npos) {
      ranking.offer({7, 0, uEdits, keywordLength(file, ulKey), ulKey});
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
    const std::uint32_t ulFirst = vecFirstRecord[candidate.ulKey];
    vecHits.push_back({file.keyword(ulFirst), {ulFirst, vecFirstRecord[candidate.ulKey + 1]}, candidate.uTier,
                       candidate.uEdits});
  }
  return vecHits;
}

}  // namespace korvel
