// Search: a brute-force model of its rules against the reader on random
// keywords, the properties readers rely on, and the worked examples.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "KorvelIndexFile.hpp"
#include "PairScan.hpp"
#include "ToolBytes.hpp"

namespace {

using korvel::KorvelIndexFile;
using korvel::SearchHit;

// The code page 850 letters the random keywords draw from, each with its
// other case ('\0' for none) and its plain spelling, from the code chart.
struct Letter {
  char chByte;
  char chOtherCase;
  bool fUpper;
  std::string_view istrPlain;
};
const std::vector<Letter> kLetters = {
    {'\x84', '\x8E', false, "ae"}, {'\x8E', '\x84', true, "ae"}, {'\x94', '\x99', false, "oe"},
    {'\x99', '\x94', true, "oe"},  {'\x81', '\x9A', false, "ue"}, {'\x9A', '\x81', true, "ue"},
    {'\xE1', '\0', false, "ss"},   {'\x82', '\x90', false, "e"},  {'\x90', '\x82', true, "e"},
    {'\x85', '\xB7', false, "a"},  {'\xB7', '\x85', true, "a"},   {'\xA4', '\xA5', false, "n"},
    {'\xA5', '\xA4', true, "n"},   {'\x87', '\x80', false, "c"},  {'\x80', '\x87', true, "c"},
    {'\x91', '\x92', false, "ae"}, {'\x92', '\x91', true, "ae"},  {'\x9B', '\x9D', false, "o"},
    {'\x9D', '\x9B', true, "o"},
};

const Letter* letterOf(char ch) {
  const auto it = std::find_if(kLetters.begin(), kLetters.end(), [ch](const Letter& letter) { return letter.chByte == ch; });
  return it == kLetters.end() ? nullptr : &*it;
}

char lowerOf(char ch) {
  if (ch >= 'A' && ch <= 'Z') {
    return static_cast<char>(ch - 'A' + 'a');
  }
  const Letter* pLetter = letterOf(ch);
  return pLetter != nullptr && pLetter->fUpper ? pLetter->chOtherCase : ch;
}

std::string caseFold(std::string_view istr) {
  std::string istrFolded;
  for (const char ch : istr) {
    istrFolded += lowerOf(ch);
  }
  return istrFolded;
}

std::string fold(std::string_view istr) {
  std::string istrFolded;
  for (const char ch : istr) {
    const Letter* pLetter = letterOf(ch);
    istrFolded += pLetter != nullptr ? std::string(pLetter->istrPlain) : std::string(1, lowerOf(ch));
  }
  return istrFolded;
}

bool isUpper(char ch) { return (ch >= 'A' && ch <= 'Z') || (letterOf(ch) != nullptr && letterOf(ch)->fUpper); }
bool isLower(char ch) {
  return (ch >= 'a' && ch <= 'z') || (letterOf(ch) != nullptr && !letterOf(ch)->fUpper);
}
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Where in the folded keyword its words begin.
std::set<std::size_t> wordStarts(std::string_view istrKeyword) {
  std::set<std::size_t> setStarts;
  for (std::size_t i = 1; i < istrKeyword.size(); ++i) {
    const char ch = istrKeyword[i];
    const char chBefore = istrKeyword[i - 1];
    if ((isUpper(ch) && isLower(chBefore)) || (isDigit(ch) && !isDigit(chBefore)) ||
        std::string_view("_.:-/").find(chBefore) != std::string_view::npos) {
      setStarts.insert(fold(istrKeyword.substr(0, i)).size());
    }
  }
  return setStarts;
}

// The fewest restricted Damerau-Levenshtein edits between a and any
// beginning of b, the whole table.
std::size_t editsToABeginning(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    for (std::size_t j = 0; j <= b.size(); ++j) {
      if (i == 0 || j == 0) {
        d[i][j] = i + j;
        continue;
      }
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return *std::min_element(d[a.size()].begin(), d[a.size()].end());
}

// (tier, how the beginning matched, edits) of a keyword for a query, or none.
using Rank = std::tuple<unsigned, unsigned, unsigned>;
std::optional<Rank> modelRank(std::string_view istrQuery, std::string_view istrKeyword) {
  const std::string istrFoldedQuery = fold(istrQuery);
  const std::string istrFolded = fold(istrKeyword);
  if (istrFoldedQuery.empty()) {
    return std::nullopt;
  }
  if (istrKeyword == istrQuery) {
    return Rank{1, 0, 0};
  }
  if (caseFold(istrKeyword) == caseFold(istrQuery)) {
    return Rank{2, 0, 0};
  }
  if (istrFolded == istrFoldedQuery) {
    return Rank{3, 0, 0};
  }
  if (istrKeyword.substr(0, istrQuery.size()) == istrQuery) {
    return Rank{4, 0, 0};
  }
  if (caseFold(istrKeyword).substr(0, istrQuery.size()) == caseFold(istrQuery)) {
    return Rank{4, 1, 0};
  }
  if (istrFolded.substr(0, istrFoldedQuery.size()) == istrFoldedQuery) {
    return Rank{4, 2, 0};
  }
  for (const std::size_t zStart : wordStarts(istrKeyword)) {
    if (istrFolded.compare(zStart, istrFoldedQuery.size(), istrFoldedQuery) == 0) {
      return Rank{5, 0, 0};
    }
  }
  if (istrFolded.find(istrFoldedQuery) != std::string::npos) {
    return Rank{6, 0, 0};
  }
  const std::size_t zLeast = editsToABeginning(istrFoldedQuery, istrFolded);
  if (zLeast <= istrFoldedQuery.size() / 3) {
    return Rank{7, 0, static_cast<unsigned>(zLeast)};
  }
  return std::nullopt;
}

// The model's answer: keywords with tier and edits, best first.
std::vector<std::tuple<std::string, unsigned, unsigned>> modelSearch(const std::set<std::string>& setKeywords,
                                                                     std::string_view istrQuery, std::size_t zLimit) {
  std::vector<std::tuple<Rank, std::size_t, std::string>> vecFound;
  for (const std::string& istrKeyword : setKeywords) {
    if (const auto optRank = modelRank(istrQuery, istrKeyword)) {
      vecFound.emplace_back(*optRank, istrKeyword.size(), istrKeyword);
    }
  }
  std::sort(vecFound.begin(), vecFound.end());
  vecFound.resize(std::min(vecFound.size(), zLimit));
  std::vector<std::tuple<std::string, unsigned, unsigned>> vecAnswer;
  for (const auto& [rank, zLength, istrKeyword] : vecFound) {
    vecAnswer.emplace_back(istrKeyword, std::get<0>(rank), std::get<2>(rank));
  }
  return vecAnswer;
}

std::vector<std::tuple<std::string, unsigned, unsigned>> answerOf(const std::vector<SearchHit>& vecHits) {
  std::vector<std::tuple<std::string, unsigned, unsigned>> vecAnswer;
  for (const SearchHit& hit : vecHits) {
    vecAnswer.emplace_back(std::string(hit.istrKeyword), hit.uTier, hit.uEdits);
  }
  return vecAnswer;
}

// An index of the keywords, with repetitions of some: each keyword's
// records must come out together.
struct TestIndex {
  std::string istrBytes;
  KorvelIndexFile file;
};

std::string indexOf(const std::set<std::string>& setKeywords, std::mt19937& random) {
  std::vector<std::string> vecRecords;
  for (const std::string& istrKeyword : setKeywords) {
    const int iCopies = random() % 4 == 0 ? 3 : 1;
    for (int i = 0; i < iCopies; ++i) {
      vecRecords.push_back(record(istrKeyword, "book" + std::to_string(i)));
    }
  }
  return indexFile(vecRecords);
}

std::string randomKeyword(std::mt19937& random) {
  static const std::string kPlain = "abcdeflnorsuABCDELNORS0129_.-";
  std::string istrKeyword;
  const std::size_t zLength = 1 + random() % 10;
  for (std::size_t i = 0; i < zLength; ++i) {
    if (random() % 4 == 0) {
      istrKeyword += kLetters[random() % kLetters.size()].chByte;
    } else {
      istrKeyword += kPlain[random() % kPlain.size()];
    }
  }
  return istrKeyword;
}

// zCount distinct random keywords.
std::set<std::string> randomKeywords(std::mt19937& random, std::size_t zCount) {
  std::set<std::string> setKeywords;
  while (setKeywords.size() < zCount) {
    setKeywords.insert(randomKeyword(random));
  }
  return setKeywords;
}

// A query a reader might type for the keyword: itself, its case changed,
// letters spelled plain, a part of it, or with one or two slips.
std::string variantOf(const std::string& istrKeyword, std::mt19937& random) {
  std::string istr = istrKeyword;
  switch (random() % 6) {
    case 0:
      return caseFold(istr);
    case 1:
      return fold(istr);
    case 2:
      return istr.substr(random() % istr.size());
    case 3:
      return istr.substr(0, 1 + random() % istr.size());
    default:
      for (unsigned uSlips = 1 + random() % 2; uSlips > 0; --uSlips) {
        const std::size_t zAt = random() % istr.size();
        switch (random() % 4) {
          case 0:
            istr.erase(zAt, 1);
            break;
          case 1:
            istr.insert(zAt, 1, 'x');
            break;
          case 2:
            istr[zAt] = 'k';
            break;
          default:
            if (zAt + 1 < istr.size()) {
              std::swap(istr[zAt], istr[zAt + 1]);
            }
        }
        if (istr.empty()) {
          return istrKeyword;
        }
      }
      return istr;
  }
}

// Rounds of random keywords, each of them behind one of vecStems when it
// is given, searched for their variants and for random strings: the
// library and the model agree, hit for hit.
void expectTheModelsAnswers(const std::vector<std::string>& vecStems, int iRounds, std::mt19937& random) {
  for (int iRound = 0; iRound < iRounds; ++iRound) {
    std::set<std::string> setKeywords;
    while (setKeywords.size() < 300) {
      setKeywords.insert((iRound % 2 == 0 ? std::string() : vecStems[random() % vecStems.size()]) +
                         randomKeyword(random));
    }
    const std::string istrBytes = indexOf(setKeywords, random);
    const KorvelIndexFile file = KorvelIndexFile::fromBytes(istrBytes);
    const std::vector<std::string> vecKeywords(setKeywords.begin(), setKeywords.end());
    for (int iQuery = 0; iQuery < 60; ++iQuery) {
      const std::string istrQuery = iQuery % 5 == 4 ? randomKeyword(random)
                                                    : variantOf(vecKeywords[random() % vecKeywords.size()], random);
      for (const std::size_t zLimit : {std::size_t{5}, std::size_t{1000}}) {
        const std::vector<SearchHit> vecHits = file.search(istrQuery, zLimit);
        ASSERT_EQ(answerOf(vecHits), modelSearch(setKeywords, istrQuery, zLimit))
            << "query '" << istrQuery << "' limit " << zLimit << " round " << iRound;
        for (const SearchHit& hit : vecHits) {
          ASSERT_EQ(hit.range.ulFirst == 0 || file.keyword(hit.range.ulFirst - 1) != hit.istrKeyword, true);
          ASSERT_EQ(hit.range.ulEnd == file.count() || file.keyword(hit.range.ulEnd) != hit.istrKeyword, true);
          for (std::uint32_t k = hit.range.ulFirst; k < hit.range.ulEnd; ++k) {
            ASSERT_EQ(file.keyword(k), hit.istrKeyword);
          }
        }
      }
    }
  }
}

// The substring scan's wide steps, 32 places with SSE2 and 8 in a word, find
// the same place as a byte-by-byte look: at every start, for pairs and single
// bytes, before and past the last full step, for bytes that differ in one bit
// and bytes above 0x7F. Each text is exactly as long as it says, so that a
// step past its end is caught by the address sanitizer, or by a zero byte
// found there.
TEST(PairScan, WideStepsFindTheFirstPlace) {
  std::mt19937 rng(7);
  const std::string strAlphabet("bc\0\x80\x81\xFF", 6);
  std::uniform_int_distribution<std::size_t> pickByte(0, strAlphabet.size() - 1);
  for (std::size_t zLength = 0; zLength <= 80; ++zLength) {
    const auto pBytes = std::make_unique<char[]>(zLength);
    for (std::size_t z = 0; z < zLength; ++z) {
      pBytes[z] = strAlphabet[pickByte(rng)];
    }
    const std::string_view istrText(pBytes.get(), zLength);
    for (const char chFirst : strAlphabet) {
      for (const char chSecond : strAlphabet) {
        for (const std::size_t zApart : {0, 1}) {
          for (std::size_t zFrom = 0; zFrom <= zLength; ++zFrom) {
            std::size_t zExpected = std::string_view::npos;
            for (std::size_t z = zFrom; z + zApart < zLength; ++z) {
              if (istrText[z] == chFirst && istrText[z + zApart] == chSecond) {
                zExpected = z;
                break;
              }
            }
            SCOPED_TRACE(testing::Message() << "length " << zLength << ", from " << zFrom << ", apart " << zApart);
            EXPECT_EQ(korvel::scan::findPair(istrText, zFrom, chFirst, chSecond, zApart), zExpected);
            EXPECT_EQ(korvel::scan::findPairInWords(istrText, zFrom, chFirst, chSecond, zApart), zExpected);
          }
        }
      }
    }
  }
}

TEST(KeywordSearch, AgreesWithTheModelOnRandomKeywords) {
  // Every other round the keywords share long beginnings, some of them
  // folding alike, as families of keywords do.
  std::mt19937 random(28);
  expectTheModelsAnswers({"", "Verzeichnis", "\x9A" "bersicht", "uebersicht", "verzeichnisse"}, 12, random);
}

// Keywords and queries longer than 64 and 128 folded bytes, where the edit
// table's rows take more than one word.
TEST(KeywordSearch, AgreesWithTheModelOnLongKeywords) {
  const std::string istrPath = "Systemsteuerung/Benutzerkonten/Kennw\x94" "rter_\x9A" "berpr\x81" "fen";
  std::mt19937 random(64);
  expectTheModelsAnswers(
      {istrPath, istrPath + "/Sicherheitsrichtlinien", istrPath + istrPath + istrPath, "Gr\x94\xE1" "e"}, 4, random);
  // Two bytes swapped across the end of the first word are one edit.
  std::string istrLong;
  while (istrLong.size() < 80) {
    istrLong += "abcdefghij";
  }
  std::string istrSwapped = istrLong;
  std::swap(istrSwapped[63], istrSwapped[64]);
  const std::string istrBytes = indexOf({istrLong}, random);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(istrBytes);
  EXPECT_EQ(answerOf(file.search(istrSwapped, 5)), modelSearch({istrLong}, istrSwapped, 5));
  EXPECT_EQ(std::get<2>(answerOf(file.search(istrSwapped, 5)).at(0)), 1U);
}

// Every case, umlaut and plain-spelling variant of a keyword finds it in
// tiers 1 to 3, ahead of everything in tiers 4 to 7.
TEST(KeywordSearch, EveryVariantOfAKeywordFindsItFirst) {
  std::mt19937 random(850);
  const std::set<std::string> setKeywords = randomKeywords(random, 400);
  const std::string istrBytes = indexOf(setKeywords, random);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(istrBytes);
  for (const std::string& istrKeyword : setKeywords) {
    std::string istrUpper;
    for (const char ch : istrKeyword) {
      const Letter* pLetter = letterOf(ch);
      istrUpper += ch >= 'a' && ch <= 'z'                                       ? static_cast<char>(ch - 'a' + 'A')
                   : pLetter != nullptr && !pLetter->fUpper && pLetter->chOtherCase != '\0' ? pLetter->chOtherCase
                                                                                            : ch;
    }
    for (const std::string& istrVariant : {istrKeyword, caseFold(istrKeyword), istrUpper, fold(istrKeyword)}) {
      const std::vector<SearchHit> vecHits = file.search(istrVariant, 0);
      const auto itFound = std::find_if(vecHits.begin(), vecHits.end(),
                                        [&](const SearchHit& hit) { return hit.istrKeyword == istrKeyword; });
      ASSERT_NE(itFound, vecHits.end()) << istrVariant;
      EXPECT_LE(itFound->uTier, 3U) << istrVariant;
      EXPECT_TRUE(std::all_of(vecHits.begin(), itFound, [](const SearchHit& hit) { return hit.uTier <= 3; }))
          << istrVariant;
    }
  }
}

TEST(KeywordSearch, FarRandomStringsFindNothing) {
  std::mt19937 random(6);
  const std::set<std::string> setKeywords = randomKeywords(random, 400);
  const std::string istrBytes = indexOf(setKeywords, random);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(istrBytes);
  int iFar = 0;
  for (int i = 0; i < 200; ++i) {
    std::string istrQuery;
    for (std::size_t zLength = 6 + random() % 5; istrQuery.size() < zLength;) {
      istrQuery += static_cast<char>('a' + random() % 26);
    }
    if (modelSearch(setKeywords, istrQuery, 1).empty()) {
      ++iFar;
      EXPECT_TRUE(file.search(istrQuery).empty()) << istrQuery;
    }
  }
  EXPECT_GT(iFar, 100);
}

TEST(KeywordSearch, FindsWhatGermanReadersType) {
  const std::string istrBytes = indexFile({record("Bezier"), record("B\x82zier"), record("Grep"), record("L\x94schen"),
                                           record("L\x94schenAlle"), record("Printf"), record("PriorityQueue"),
                                           record("Schlie\xE1" "en"), record("Stra\xE1" "e"), record("\x9A" "bersicht"),
                                           record("grep"), record("grep"), record("repertoire"), record("\x81" "ber")});
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(istrBytes);
  const auto first = [&](std::string_view istrQuery) {
    const std::vector<SearchHit> vecHits = file.search(istrQuery);
    return vecHits.empty() ? std::string("-") : std::string(vecHits[0].istrKeyword) + " " +
                                                      std::to_string(vecHits[0].uTier);
  };
  // Without the umlaut's e, one edit from the folded "loeschen".
  EXPECT_EQ(first("loschen"), "L\x94schen 7");
  EXPECT_EQ(first("loeschen"), "L\x94schen 3");
  EXPECT_EQ(first("L\x99SCHEN"), "L\x94schen 2");
  EXPECT_EQ(first("strasse"), "Stra\xE1" "e 3");
  EXPECT_EQ(first("STRASSE"), "Stra\xE1" "e 3");
  EXPECT_EQ(first("ueber"), "\x81" "ber 3");
  EXPECT_EQ(first("Grep"), "Grep 1");
  EXPECT_EQ(first("GREP"), "Grep 2");
  EXPECT_EQ(first("B\x90ZIER"), "B\x82zier 2");
  EXPECT_EQ(first("schliesen"), "Schlie\xE1" "en 7");
  EXPECT_EQ(first("Alle"), "L\x94schenAlle 5");
  EXPECT_EQ(first("ertoi"), "repertoire 6");
  EXPECT_EQ(first("zzzzqq"), "-");
  EXPECT_EQ(first(""), "-");
  const std::vector<SearchHit> vecBezier = file.search("bezier");
  ASSERT_EQ(vecBezier.size(), 2U);
  EXPECT_EQ(vecBezier[0].istrKeyword, "Bezier");
  EXPECT_EQ(vecBezier[1].istrKeyword, "B\x82zier");
  const std::vector<SearchHit> vecGrep = file.search("grep");
  ASSERT_EQ(vecGrep.size(), 3U);
  EXPECT_EQ(vecGrep[0].range.size(), 2U);
  EXPECT_EQ(vecGrep[1].istrKeyword, "Grep");
  EXPECT_EQ(vecGrep[2].istrKeyword, "repertoire");
  EXPECT_EQ(vecGrep[2].uEdits, 1U);
  EXPECT_EQ(file.search("pri", 1).size(), 1U);
  EXPECT_EQ(file.search("printf")[0].istrKeyword, "Printf");
}

// The folded keywords are built once, by whichever search comes first.
TEST(KeywordSearch, ThreadsSearchingAtOnceAgree) {
  std::mt19937 random(3);
  const std::set<std::string> setKeywords = randomKeywords(random, 2000);
  const std::string istrBytes = indexOf(setKeywords, random);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(istrBytes);
  EXPECT_EQ(file.searchBytes(), 0U);
  std::vector<std::vector<SearchHit>> vecAnswers(4);
  std::vector<std::thread> vecThreads;
  for (auto& vecAnswer : vecAnswers) {
    vecThreads.emplace_back([&file, &vecAnswer] { vecAnswer = file.search("abe", 50); });
  }
  for (std::thread& thread : vecThreads) {
    thread.join();
  }
  for (const auto& vecAnswer : vecAnswers) {
    EXPECT_EQ(answerOf(vecAnswer), answerOf(vecAnswers[0]));
  }
  EXPECT_FALSE(vecAnswers[0].empty());
  EXPECT_GT(file.searchBytes(), 0U);
}

}  // namespace
