// KorvelIndex convert: an index source file saved in UTF-8 or UTF-16 made
// code page 850, the bytes KorvelPrepare and help viewers read, without a
// character lost unseen.
#pragma once

#include <ostream>

#include "ByteString.hpp"

// Converts the file; the text goes to the file pistrOutput names, replaced
// whole, or without one to ostrOut. Reports go to ostrErr. Returns the exit
// status: success, negative when a character was left out, error when a
// file cannot be read or written.
int convertFile(const char* pszInput, const ByteString* pistrOutput, std::ostream& ostrOut, std::ostream& ostrErr);

// Writes converted text as convertFile does; ullLeftOut characters or
// entries were left out of it. Returns the exit status.
int writeConverted(ByteView istrText, const ByteString* pistrOutput, unsigned long long ullLeftOut,
                   std::ostream& ostrOut, std::ostream& ostrErr);
