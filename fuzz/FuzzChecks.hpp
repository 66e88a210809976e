// What must hold for any input, checked by the fuzz targets and by the replay
// of their corpora in the tests. Each check returns what broke, or an empty
// string when everything held. Each check lives beside its target:
// ParseItemCheck.cpp, RunCheck.cpp and ReaderCheck.cpp, with what they share
// in FuzzSupport.
#pragma once

#include <string>
#include <string_view>

// HelpItem::parseItem on a line from a start position. The first two bytes,
// little-endian, choose the start: 0xFFFF the largest start there is, any
// other value v the position 1 + v mod (L + 2), so that it may lie just past
// the line's end. The line is the rest.
std::string checkParseItem(std::string_view data);

// A whole run of the tool in a private working directory. The input is cut at
// every "\n--\n" into up to three index files, the last taking the rest, and
// all of them are named on the command line, a lone file twice. A file whose
// bytes are exactly "?" is not created; one that is exactly "/" is made a
// directory. The console text and kz.ndx must be exactly those that the rules
// give, and the reader must accept kz.ndx with a record per item found. lint on
// the same files must report as errors exactly the lines listed as faulty.
std::string checkRun(std::string_view data);

// The reader of kz.ndx on any bytes, copied into a block of exactly their size
// so that a read past their end is seen. Opening and the whole check together
// must refuse exactly the bytes that are no index file, naming a place within
// them; on bytes that open but fail the check, every record and some lookups
// must fail with a place or give records inside the bytes; on a file it
// accepts, every record and the lookups of some keywords and prefixes must
// agree with a walk through the bytes.
std::string checkReader(std::string_view data);

// Reports a finding on standard error and aborts, so that the fuzzer keeps the
// input; does nothing for an empty finding.
void abortOnFinding(const std::string& strFinding);
