// Micro benchmarks of KorvelPrepare's hot paths: item parsing, the ordering
// in the sorted bag, record and offset writing, and progress lines.
//
//   micro_bench [--benchmark_filter=REGEX] [--benchmark_min_time=0.1]
//
// The material is made from a fixed seed and shaped like real index sources:
// mixed-case keywords of 2 to 30 bytes sharing prefixes, some with code page
// 850 letters, about 8% repeated; one to three items a line with every
// separator style.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "BinaryOutput.hpp"
#include "ByteString.hpp"
#include "Console.hpp"
#include "SortedBag.hpp"
#include "kzPrepare.hpp"

namespace {

constexpr std::uint64_t kSeed = 20261216;

// A stream buffer that takes every byte and keeps only their count.
class NullBuffer : public std::streambuf {
 public:
  std::uint64_t bytes() const noexcept { return ullBytes; }

 protected:
  int_type overflow(int_type ch) override {
    ++ullBytes;
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char*, std::streamsize lCount) override {
    ullBytes += static_cast<std::uint64_t>(lCount);
    return lCount;
  }

 private:
  std::uint64_t ullBytes = 0;
};

// Words, keywords and books drawn from a seeded generator.
class Words {
 public:
  explicit Words(std::uint64_t ullSeed) : rng(ullSeed) {}

  std::size_t below(std::size_t ulBound) { return static_cast<std::size_t>(rng() % ulBound); }
  bool chance(unsigned uPercent) { return below(100) < uPercent; }

  // A pronounceable word of one to three syllables, in the given case style.
  std::string word(bool fCapital) {
    static constexpr const char* kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n", "p", "r",
                                              "s", "t", "w", "z", "st", "tr", "sch", "ch", "br", "fl"};
    static constexpr const char* kVowels[] = {"a", "e", "i", "o", "u", "ei", "au", "ie"};
    static constexpr const char* kCodas[] = {"", "", "n", "r", "s", "t", "ng", "nd"};
    std::string str;
    for (std::size_t i = 0, n = 1 + below(3); i < n; ++i) {
      str += kOnsets[below(std::size(kOnsets))];
      str += kVowels[below(std::size(kVowels))];
    }
    str += kCodas[below(std::size(kCodas))];
    if (fCapital) {
      str[0] = static_cast<char>(str[0] - 'a' + 'A');
    }
    return str;
  }

  // 2 to 30 bytes: one to three words, sometimes digits, sometimes a code
  // page 850 letter (bytes 0x80 and above).
  std::string keyword() {
    const bool fCapitals = chance(70);
    std::string str = word(fCapitals || chance(50));
    for (std::size_t i = 0, n = below(3); i < n; ++i) {
      str += word(fCapitals);
    }
    if (chance(10)) {
      str += std::to_string(below(100));
    }
    if (chance(15)) {
      static constexpr char kAccents[] = {'\x84', '\x94', '\x81', '\x82', '\xE1', '\x8E', '\x99', '\x9A'};
      str[below(str.size())] = kAccents[below(std::size(kAccents))];
    }
    str.resize(std::min<std::size_t>(str.size(), 30));
    return str;
  }

  std::string book() { return "book" + std::to_string(100 + below(900)) + ".inf"; }

 private:
  std::mt19937_64 rng;
};

// Items with their fields in one buffer of their own.
struct ItemSet {
  std::string strBytes;
  std::vector<HelpItem> vecItems;
  std::uint64_t ullRecordBytes = 0;
};

// ulCount items, about 8% with the keyword of an earlier item; every
// keyword begins with istrPrefix.
std::unique_ptr<ItemSet> makeItems(std::size_t ulCount, ByteView istrPrefix) {
  Words words(kSeed);
  auto set = std::make_unique<ItemSet>();
  std::vector<std::pair<std::size_t, std::size_t>> vecKeywords;  // where in strBytes
  std::vector<std::array<std::pair<std::size_t, std::size_t>, 5>> vecFields;
  const auto append = [&](const std::string& str) {
    const std::pair<std::size_t, std::size_t> place{set->strBytes.size(), str.size()};
    set->strBytes += str;
    return place;
  };
  for (std::size_t i = 0; i < ulCount; ++i) {
    std::array<std::pair<std::size_t, std::size_t>, 5> aFields{};
    if (!vecKeywords.empty() && words.chance(8)) {
      aFields[0] = vecKeywords[words.below(vecKeywords.size())];
    } else {
      aFields[0] = append(std::string(istrPrefix) + words.keyword());
      vecKeywords.push_back(aFields[0]);
    }
    aFields[1] = append(words.book());
    for (std::size_t f = 2, n = 2 + words.below(4); f < n; ++f) {
      aFields[f] = append(words.word(words.chance(60)));
    }
    vecFields.push_back(aFields);
  }
  // Views only now, when the buffer no longer moves.
  const ByteView istrAll(set->strBytes);
  for (const auto& aFields : vecFields) {
    const auto view = [&](std::pair<std::size_t, std::size_t> place) {
      return istrAll.substr(place.first, place.second);
    };
    set->vecItems.emplace_back(view(aFields[0]), view(aFields[1]), view(aFields[2]), view(aFields[3]),
                               view(aFields[4]));
    set->ullRecordBytes += set->vecItems.back().getLength();
  }
  return set;
}

// Made once per size and shape, since a benchmark function runs many times.
const ItemSet& items(std::size_t ulCount, ByteView istrPrefix = {}) {
  static std::map<std::pair<std::size_t, std::string>, std::unique_ptr<ItemSet>> mapSets;
  auto& set = mapSets[{ulCount, std::string(istrPrefix)}];
  if (!set) {
    set = makeItems(ulCount, istrPrefix);
  }
  return *set;
}

// Stripped source lines holding one to three items each, in every separator
// style; some items carry words past the sixth or brackets inside a word.
struct LineSet {
  std::vector<std::string> vecLines;
  std::size_t ulItems = 0;
  std::uint64_t ullBytes = 0;
};

const LineSet& lines() {
  static const LineSet set = [] {
    static constexpr const char* kSeparators[] = {" ", " ", ", ", ", ", ",", "\t", "  ", " , ", ",,", ", \t "};
    Words words(kSeed + 1);
    LineSet result;
    for (std::size_t i = 0; i < 4096; ++i) {
      std::string strLine;
      for (std::size_t k = 0, n = words.chance(75) ? 1 : 2 + words.below(2); k < n; ++k) {
        if (k > 0) {
          strLine += words.chance(70) ? " " : "";
        }
        strLine += '(';
        strLine += words.keyword();
        // Words in the item, the keyword included, mostly four.
        static constexpr std::size_t kWordCounts[] = {1, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6};
        const std::size_t ulWords = kWordCounts[words.below(std::size(kWordCounts))];
        const std::string strWords[] = {words.chance(5) ? "(show)" : "show", words.book(), words.word(true),
                                        words.word(false), words.word(true), words.word(false)};
        // After six words, now and then one that is read past.
        const std::size_t ulAfterKeyword = ulWords - 1 + (ulWords == 6 && words.chance(10) ? 1 : 0);
        for (std::size_t w = 0; w < ulAfterKeyword; ++w) {
          strLine += kSeparators[words.below(std::size(kSeparators))];
          strLine += strWords[w];
        }
        strLine += ')';
        ++result.ulItems;
      }
      result.ullBytes += strLine.size();
      result.vecLines.push_back(std::move(strLine));
    }
    return result;
  }();
  return set;
}

// HelpItem::parseItem over whole lines, item after item, as the reader does.
void BM_ParseItem(benchmark::State& state) {
  const LineSet& set = lines();
  for (auto _ : state) {
    for (const std::string& strLine : set.vecLines) {
      const ByteView istrLine(strLine);
      HelpItem item;
      ULONG ulPos = 1;
      while (ulPos != 0 && ulPos < istrLine.size()) {
        ulPos = item.parseItem(istrLine, ulPos);
        benchmark::DoNotOptimize(item);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.ulItems));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.ullBytes));
}
BENCHMARK(BM_ParseItem);

// SortedBag<HelpItem>: add N items, then walk them in order (the first walk
// sorts).
void addAndWalk(benchmark::State& state, const ItemSet& set) {
  for (auto _ : state) {
    SortedBag<HelpItem> bag;
    for (const HelpItem& item : set.vecItems) {
      bag.add(item);
    }
    std::size_t ulSum = 0;
    bag.walk([&](const HelpItem& item) { ulSum += item.fields()[0].size(); });
    benchmark::DoNotOptimize(ulSum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.vecItems.size()));
}

void BM_SortedBag_AddWalk(benchmark::State& state) {
  addAndWalk(state, items(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_SortedBag_AddWalk)->RangeMultiplier(32)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);

// Every keyword begins with the same 14 bytes, so the order is decided past
// the first eight bytes of each key.
void BM_SortedBag_AddWalk_SharedPrefix(benchmark::State& state) {
  addAndWalk(state, items(static_cast<std::size_t>(state.range(0)), "Einstellungen."));
}
BENCHMARK(BM_SortedBag_AddWalk_SharedPrefix)->Arg(1 << 15)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// HelpItem::write of 64k records into a BinaryOutput on /dev/null.
void BM_HelpItem_Write(benchmark::State& state) {
  const ItemSet& set = items(1 << 16);
  BinaryOutput output("/dev/null");
  if (!output.isOpen()) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    for (const HelpItem& item : set.vecItems) {
      item.write(output);
    }
  }
  output.close();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.vecItems.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.ullRecordBytes));
}
BENCHMARK(BM_HelpItem_Write);

// IndexOffsets over the record lengths of 1M items.
void BM_IndexOffsets(benchmark::State& state) {
  const ItemSet& set = items(1 << 20);
  std::vector<ULONG> vecLengths;
  for (const HelpItem& item : set.vecItems) {
    vecLengths.push_back(item.getLength());
  }
  for (auto _ : state) {
    IndexOffsets offsets(static_cast<ULONG>(vecLengths.size()));
    for (ULONG ulLength : vecLengths) {
      benchmark::DoNotOptimize(offsets.add(ulLength));
    }
    benchmark::DoNotOptimize(offsets.end());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vecLengths.size()));
}
BENCHMARK(BM_IndexOffsets)->Unit(benchmark::kMicrosecond);

// writeIndexFile end to end for N freshly added items: the sort, the offset
// table, the records and the progress lines, to /dev/null and a null console.
// Filling the bag is not timed.
void BM_WriteIndexFile(benchmark::State& state) {
  const ItemSet& set = items(static_cast<std::size_t>(state.range(0)));
  NullBuffer buffer;
  std::ostream ostrNull(&buffer);
  for (auto _ : state) {
    state.PauseTiming();
    auto bag = std::make_unique<SortedBag<HelpItem>>();
    for (const HelpItem& item : set.vecItems) {
      bag->add(item);
    }
    state.ResumeTiming();
    {
      BinaryOutput output("/dev/null");
      Console console(ostrNull, false);
      writeIndexFile(*bag, static_cast<ULONG>(set.vecItems.size()), output, console);
      output.close();
      if (output.bad()) {
        state.SkipWithError("writing to /dev/null failed");
        break;
      }
    }
    state.PauseTiming();
    bag.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.vecItems.size()));
  state.counters["console_bytes_per_item"] = benchmark::Counter(
      static_cast<double>(buffer.bytes()) /
      static_cast<double>(std::max<std::uint64_t>(1, state.iterations() * set.vecItems.size())));
}
BENCHMARK(BM_WriteIndexFile)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// ProgressLine, one line per item, as the reader ("Gefundene Items:") and
// the writer (" von ... geschrieben.") print them; with terminal on, each line
// also looks at the clock.
void BM_Console_Progress(benchmark::State& state) {
  const bool fWriting = state.range(0) != 0;
  const bool fTerminal = state.range(1) != 0;
  const ByteView istrBefore = fWriting ? "" : "Gefundene Items: ";
  const ByteString istrAfter = fWriting ? " von " + formatNumber(1000000, 5) + " geschrieben." : "";
  NullBuffer buffer;
  std::ostream ostrNull(&buffer);
  {
    Console console(ostrNull, fTerminal);
    ProgressLine progress(console, istrBefore, istrAfter);
    ULONG ulValue = 0;
    for (auto _ : state) {
      progress.show(++ulValue);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(buffer.bytes()));
}
BENCHMARK(BM_Console_Progress)->ArgNames({"writing", "terminal"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
