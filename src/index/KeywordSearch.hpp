// The ranked, folding, typo-tolerant search over an index's keywords: its
// rules, and the folded keys it builds in memory at the first search. Private
// to the reader; KorvelIndexFile::search is its interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KorvelIndexFile.hpp"

namespace korvel {

// The text with its case folded, accents dropped and ä ö ü ß æ spelled
// ae oe ue ss ae.
std::string fullyFolded(std::string_view istrText);

// The distinct keywords of an index, fully folded, with what each search
// reads of them. Built once and then only read, by any number of threads.
class KeywordSearch {
 public:
  explicit KeywordSearch(const KorvelIndexFile& file);

  std::vector<SearchHit> search(const KorvelIndexFile& file, std::string_view istrQuery, std::size_t zLimit) const;
  // The bytes it holds.
  std::size_t memoryBytes() const noexcept;

 private:
  struct Candidate;
  class Ranking;

  std::uint32_t keys() const noexcept { return static_cast<std::uint32_t>(vecFoldedBegin.size() - 1); }
  void markKeyStart(std::uint32_t ulRecord);
  // The steps of preparing: each distinct keyword folded, with its word
  // starts; the folded keys put in order; what each shares with the one
  // before it in that order.
  void foldKeywords(const KorvelIndexFile& file);
  void sortFolded();
  void countSharedBeginnings();
  // The first record of key ulKey, or the count for keys().
  std::uint32_t firstRecord(std::uint32_t ulKey) const noexcept;
  std::string_view folded(std::uint32_t ulKey) const noexcept {
    return std::string_view(strFolded).substr(vecFoldedBegin[ulKey], vecFoldedBegin[ulKey + 1] - vecFoldedBegin[ulKey]);
  }
  bool isWordStart(std::size_t zAt) const noexcept { return (vecWordStarts[zAt / 64] >> (zAt % 64) & 1) != 0; }
  std::size_t keywordLength(const KorvelIndexFile& file, std::uint32_t ulKey) const;

  void rankPrefixed(const KorvelIndexFile& file, std::string_view istrQuery, std::string_view istrFoldedQuery,
                    Ranking& ranking) const;
  void rankContaining(const KorvelIndexFile& file, std::string_view istrFoldedQuery, Ranking& ranking) const;
  void rankNear(const KorvelIndexFile& file, std::string_view istrFoldedQuery, Ranking& ranking) const;

  std::string strFolded;                      // the folded keywords one after the other
  std::vector<std::uint32_t> vecFoldedBegin;  // where each begins there; one more for the end
  std::vector<std::uint64_t> vecKeyStarts;       // a bit for each record that begins a keyword, and the count's
  std::vector<std::uint32_t> vecEvery64thStart;  // the first record of keys 0, 64, 128 and on
  std::vector<std::uint32_t> vecFoldedOrder;  // the keywords in the order of their folded bytes
  std::vector<std::uint64_t> vecWordStarts;   // a bit for each byte of strFolded that begins a word
  std::vector<std::uint8_t> vecSharedBefore;  // in folded order, the bytes shared with the one before, at most kSharedMost
  std::vector<std::uint8_t> vecLonger;
  std::array<std::uint32_t, 256> aulByteCounts{};  // how often each byte occurs in strFolded        // folded length minus keyword length, at most kLongerMost
};

}  // namespace korvel
