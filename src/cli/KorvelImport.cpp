#include "KorvelImport.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "ExitStatus.hpp"
#include "ImportLibraries.hpp"
#include "KorvelConvert.hpp"
#include "SourceText.hpp"

using sourceText::TextPlace;

namespace {

// One entry of a keyword list, its texts in UTF-8.
struct Entry {
  ByteView istrName;
  ByteView istrBook;
  ByteView istrAnchor;  // may be empty
  ByteView istrKind;    // may be empty
};

// Stands for an anchor or a kind that an entry lacks, so that the words after
// it keep their places.
constexpr ByteView kNone = "-";

// A name's keyword: what stands before a bracketed aside (" ()" after a
// function's name, " (built-in function)" after an index entry's), without a
// trailing "()".
ByteView keywordOf(ByteView istrName) {
  ByteView istr = bytes::strip(istrName.substr(0, istrName.find(" (")));
  if (istr.ends_with("()")) {
    istr.remove_suffix(2);
  }
  return bytes::strip(istr);
}

// What a word of an item cannot hold: the item would part it or end there.
std::optional<ByteView> unfitByteIn(ByteView istrWord) {
  for (const char ch : istrWord) {
    if (ch == ' ') {
      return "a blank";
    }
    if (bytes::isDelimiter(static_cast<unsigned char>(ch))) {
      return "a tab or a line end";
    }
    if (ch == ',') {
      return "a comma";
    }
    if (ch == '(' || ch == ')') {
      return "a bracket";
    }
  }
  return std::nullopt;
}

// The source being written: one item a line, "(KEYWORD, show BOOK ANCHOR
// KIND)", in the order of the entries.
class Importer {
 public:
  explicit Importer(std::ostream& ostrErr) : text(ostrErr) {}

  void add(const Entry& entry, const TextPlace& place) {
    // An index lists the other senses of a name under it, each named by its
    // aside alone: "(object method)".
    if (!entry.istrName.starts_with('(')) {
      istrKeyword = keywordOf(entry.istrName);
    }
    constexpr std::array<ByteView, 4> aLabels = {"keyword", "book", "anchor", "kind"};
    const std::array<ByteView, 4> aFields = {istrKeyword, entry.istrBook,
                                             entry.istrAnchor.empty() ? kNone : entry.istrAnchor,
                                             entry.istrKind.empty() ? kNone : entry.istrKind};
    std::array<ByteString, 4> aWords;
    for (std::size_t i = 0; i < aFields.size(); ++i) {
      text.putUtf8(aFields[i], place, aWords[i]);
      const ByteString istrLabel(aLabels[i]);
      if (aWords[i].empty()) {
        text.leaveOut(place, "the " + istrLabel + " of \"" + ByteString(entry.istrName) + "\" is empty");
        return;
      }
      if (const std::optional<ByteView> optUnfit = unfitByteIn(aWords[i])) {
        text.leaveOut(place, "the " + istrLabel + " \"" + ByteString(aFields[i]) + "\" holds " + ByteString(*optUnfit));
        return;
      }
    }
    istrSource.append("(").append(aWords[0]).append(", show ").append(aWords[1]);
    istrSource.append(" ").append(aWords[2]).append(" ").append(aWords[3]).append(")\n");
  }

  // An entry that cannot be read.
  void leaveOut(const TextPlace& place, ByteView istrWhat) { text.leaveOut(place, istrWhat); }

  // A file that is not of its format.
  bool fail(const TextPlace& place, ByteView istrProblem) {
    text.error(place, istrProblem);
    return false;
  }

  // Writes the reports made so far.
  void flush() { text.flush(); }

  const ByteString& source() const noexcept { return istrSource; }
  unsigned long long leftOut() const noexcept { return text.leftOut(); }

 private:
  sourceText::Cp850Text text;
  ByteString istrSource;
  ByteString istrKeyword;  // the last entry's, in UTF-8
};

// The text up to the first byte chEnd, or all of it, taken off the rest
// with that byte.
ByteView takePart(ByteView& istrRest, char chEnd) {
  const std::size_t zEnd = std::min(istrRest.find(chEnd), istrRest.size());
  const ByteView istrPart = istrRest.substr(0, zEnd);
  istrRest.remove_prefix(std::min(zEnd + 1, istrRest.size()));
  return istrPart;
}

// Hands each line, without its line end, to onLine with its number, from
// ullFirst on.
template <class OnLine>
void forEachLine(ByteView istrText, unsigned long long ullFirst, OnLine onLine) {
  for (unsigned long long ullLine = ullFirst; !istrText.empty(); ++ullLine) {
    ByteView istrLine = takePart(istrText, '\n');
    if (istrLine.ends_with('\r')) {
      istrLine.remove_suffix(1);
    }
    onLine(istrLine, ullLine);
  }
}

// The text up to the first byte chDelimiter, which is taken off the rest;
// none when the rest holds no such byte.
std::optional<ByteView> takeUntil(ByteView& istrRest, char chDelimiter) {
  const std::size_t zAt = istrRest.find(chDelimiter);
  if (zAt == ByteView::npos) {
    return std::nullopt;
  }
  const ByteView istrTaken = istrRest.substr(0, zAt);
  istrRest.remove_prefix(zAt + 1);
  return istrTaken;
}

bool isNumber(ByteView istr) {
  return !istr.empty() && std::all_of(istr.begin(), istr.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A link's file is the book, what follows its "#" the anchor.
Entry linked(ByteView istrName, ByteView istrLink, ByteView istrKind) {
  const std::size_t zHash = std::min(istrLink.find('#'), istrLink.size());
  return {istrName, istrLink.substr(0, zHash), istrLink.substr(std::min(zHash + 1, istrLink.size())), istrKind};
}

// A Sphinx inventory, version 2: four lines of header, then zlib-compressed
// lines "NAME DOMAIN:ROLE PRIORITY URI DISPLAY-NAME". A name may hold
// blanks; it is the shortest beginning that leaves a line of that shape. A
// URI that ends with "$" ends with the name.
bool importInventory(Importer& importer, ByteView istrFile, ByteView istrBytes) {
  constexpr unsigned kHeaderLines = 4;
  ByteView istrRest = istrBytes;
  std::array<ByteView, kHeaderLines> aHeader;
  for (ByteView& istrLine : aHeader) {
    istrLine = takeUntil(istrRest, '\n').value_or("");
  }
  if (aHeader[0] != "# Sphinx inventory version 2" || aHeader[3].find("zlib") == ByteView::npos) {
    return importer.fail({istrFile}, "not a Sphinx inventory of version 2 (objects.inv)");
  }
  ByteString istrLines;
  ByteString istrProblem;
  if (!importLibraries::inflate(istrRest, istrLines, istrProblem)) {
    return importer.fail({istrFile, kHeaderLines + 1}, istrProblem);
  }
  forEachLine(istrLines, kHeaderLines + 1, [&](ByteView istrLine, unsigned long long ullLine) {
    for (std::size_t zBlank = istrLine.find(' ', 1); zBlank != ByteView::npos;
         zBlank = istrLine.find(' ', zBlank + 1)) {
      ByteView istrFields = istrLine.substr(zBlank + 1);
      const std::optional<ByteView> optRole = takeUntil(istrFields, ' ');
      const std::optional<ByteView> optPriority = takeUntil(istrFields, ' ');
      const std::optional<ByteView> optUri = takeUntil(istrFields, ' ');
      if (optRole && optRole->find(':') != ByteView::npos && optPriority &&
          isNumber(optPriority->substr(optPriority->starts_with('-') ? 1 : 0)) && optUri) {
        const ByteView istrName = istrLine.substr(0, zBlank);
        ByteString istrLink(*optUri);
        if (istrLink.ends_with('$')) {
          istrLink.pop_back();
          istrLink.append(istrName);
        }
        importer.add(linked(istrName, istrLink, *optRole), {istrFile, ullLine});
        return;
      }
    }
    if (!istrLine.empty()) {
      importer.leaveOut({istrFile, ullLine}, "not an inventory line");
    }
  });
  return true;
}

// A devhelp book, .devhelp2 ("keyword" elements with a type) or the older
// .devhelp ("function" elements), gzip-compressed or not.
bool importDevhelp(Importer& importer, ByteView istrFile, ByteView istrBytes) {
  ByteString istrInflated;
  ByteString istrProblem;
  if (istrBytes.starts_with("\x1F\x8B")) {
    if (!importLibraries::inflate(istrBytes, istrInflated, istrProblem)) {
      return importer.fail({istrFile}, istrProblem);
    }
    istrBytes = istrInflated;
  }
  const auto onElement = [&](ByteView istrElement, const char* const* apszAttributes, importLibraries::XmlPlace place) {
    if (istrElement != "keyword" && istrElement != "function") {
      return;
    }
    ByteView istrName;
    ByteView istrLink;
    ByteView istrKind = istrElement;
    for (const char* const* p = apszAttributes; *p != nullptr; p += 2) {
      const ByteView istrAttribute = p[0];
      if (istrAttribute == "name") {
        istrName = p[1];
      } else if (istrAttribute == "link") {
        istrLink = p[1];
      } else if (istrAttribute == "type") {
        istrKind = p[1];
      }
    }
    importer.add(linked(istrName, istrLink, istrKind), {istrFile, place.ullLine, place.ullColumn});
  };
  importLibraries::XmlPlace placeProblem{};
  if (!importLibraries::readXml(istrBytes, onElement, istrProblem, placeProblem)) {
    return importer.fail({istrFile, placeProblem.ullLine, placeProblem.ullColumn},
                         "not a devhelp book: " + istrProblem);
  }
  return true;
}

// A Universal Ctags tags file: lines "NAME<tab>FILE<tab>ADDRESS;\"<tab>FIELDS",
// the fields parted by tabs. The anchor is the line number when the address
// is one or a field "line:N" gives it; the kind is the field "kind:KIND" or
// the one field without a colon. Lines of "!_" are about the file.
bool importTags(Importer& importer, ByteView istrFile, ByteView istrBytes) {
  forEachLine(istrBytes, 1, [&](ByteView istrLine, unsigned long long ullLine) {
    if (istrLine.empty() || istrLine.starts_with("!_")) {
      return;
    }
    ByteView istrRest = istrLine;
    const std::optional<ByteView> optName = takeUntil(istrRest, '\t');
    const std::optional<ByteView> optBook = takeUntil(istrRest, '\t');
    if (!optBook) {
      importer.leaveOut({istrFile, ullLine}, "not a tags line");
      return;
    }
    const std::size_t zFields = istrRest.find(";\"\t");
    const ByteView istrAddress = istrRest.substr(0, zFields);
    ByteView istrFields = zFields == ByteView::npos ? ByteView() : istrRest.substr(zFields + 3);
    ByteView istrAnchor = isNumber(istrAddress) ? istrAddress : ByteView();
    ByteView istrKind;
    while (!istrFields.empty()) {
      const ByteView istrField = takePart(istrFields, '\t');
      if (istrField.starts_with("line:")) {
        istrAnchor = istrField.substr(5);
      } else if (istrField.starts_with("kind:")) {
        istrKind = istrField.substr(5);
      } else if (istrField.find(':') == ByteView::npos) {
        istrKind = istrField;
      }
    }
    importer.add({*optName, *optBook, istrAnchor, istrKind}, {istrFile, ullLine});
  });
  return true;
}

using FormatReader = bool (*)(Importer&, ByteView, ByteView);

constexpr std::array<std::pair<ByteView, FormatReader>, 3> kFormats = {{
    {"objects.inv", importInventory},
    {"devhelp", importDevhelp},
    {"ctags", importTags},
}};

const std::pair<ByteView, FormatReader>* findFormat(ByteView istrFormat) noexcept {
  const auto it = std::find_if(kFormats.begin(), kFormats.end(),
                               [istrFormat](const auto& format) { return format.first == istrFormat; });
  return it == kFormats.end() ? nullptr : &*it;
}

}  // namespace

bool isImportFormat(ByteView istrFormat) noexcept { return findFormat(istrFormat) != nullptr; }

int importFiles(ByteView istrFormat, std::span<const ByteString> spanFiles, const ByteString* pistrOutput,
                std::ostream& ostrOut, std::ostream& ostrErr) {
  const FormatReader readFormat = findFormat(istrFormat)->second;
  Importer importer(ostrErr);
  bool fRead = true;
  for (const ByteString& istrFile : spanFiles) {
    ByteString istrBytes;
    if (!sourceText::readAll(istrFile.c_str(), istrBytes)) {
      const int iErrno = errno;
      importer.flush();
      ostrErr << "KorvelIndex: " << istrFile << ": cannot read: " << std::strerror(iErrno) << '\n';
      fRead = false;
    } else {
      fRead = readFormat(importer, istrFile, istrBytes) && fRead;
    }
  }
  importer.flush();
  if (!fRead) {
    return exitStatus::kError;
  }
  return writeConverted(importer.source(), pistrOutput, importer.leftOut(), ostrOut, ostrErr);
}
