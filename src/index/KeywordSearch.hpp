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
  struct Folding;

  // Keys are the distinct keywords, numbered in the order of their folded
  // bytes, and laid out in that order, so that each search reads its
  // memory front to back; a keyword keeps its number in byte order,
  // which is file order, in vecKeywordOf.
  std::uint32_t keys() const noexcept { return static_cast<std::uint32_t>(vecKeywordOf.size()); }
  void markKeywordStart(std::uint32_t ulKeyword, std::uint32_t ulRecord);
  // The steps of preparing: each distinct keyword folded, with its word
  // starts; the folded keywords put in order and laid out so; what each
  // key shares with the one before it.
  Folding foldKeywords(const KorvelIndexFile& file);
  void sortFolded(const Folding& folding);
  void layOut(const Folding& folding);
  void countSharedBeginnings();
  // The first record of keyword ulKeyword, or the count for keys().
  std::uint32_t firstRecord(std::uint32_t ulKeyword) const noexcept;
  std::string_view folded(std::uint32_t ulKey) const noexcept;
  bool isWordStart(std::size_t zAt) const noexcept { return (vecWordStarts[zAt / 64] >> (zAt % 64) & 1) != 0; }
  std::size_t keywordLength(const KorvelIndexFile& file, std::uint32_t ulKey) const;
  // The first key from ulFrom on whose folded bytes fail fBelow.
  template <class Below>
  std::uint32_t firstNotBelow(std::uint32_t ulFrom, Below fBelow) const;

  void rankPrefixed(const KorvelIndexFile& file, std::string_view istrQuery, std::string_view istrFoldedQuery,
                    Ranking& ranking) const;
  void rankContaining(const KorvelIndexFile& file, std::string_view istrFoldedQuery, Ranking& ranking) const;
  // The first key from ulFrom on that shares fewer than zShared bytes with
  // the key before it.
  std::uint32_t endOfRun(std::uint32_t ulFrom, std::size_t zShared) const noexcept;
  void rankNear(const KorvelIndexFile& file, std::string_view istrFoldedQuery, Ranking& ranking) const;

  std::string strFolded;                         // the folded keys one after the other
  std::vector<std::uint32_t> vecFoldedBegin;     // where each begins there; one more for the end
  std::vector<std::uint32_t> vecKeywordOf;       // each key's keyword number
  std::vector<std::uint64_t> vecWordStarts;      // a bit for each byte of strFolded that begins a word
  std::vector<std::uint8_t> vecSharedBefore;     // the bytes a key shares with the one before, at most kSharedMost
  std::vector<std::uint8_t> vecLonger;           // folded length minus keyword length, at most kLongerMost
  std::vector<std::uint64_t> vecKeywordStarts;   // a bit for each record that begins a keyword, and the count's
  std::vector<std::uint32_t> vecEvery64thStart;  // the first record of keywords 0, 64, 128 and on
  std::array<std::uint32_t, 256> aulByteCounts{};  // how often each byte occurs in strFolded
};

}  // namespace korvel
