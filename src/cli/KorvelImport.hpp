// KorvelIndex import: an index source in code page 850 from the keyword
// lists that documentation tools already write: Sphinx inventories
// (objects.inv), devhelp books and Universal Ctags tags files.
#pragma once

#include <ostream>
#include <span>

#include "ByteString.hpp"

// The formats, by the name the command line gives them: "objects.inv",
// "devhelp", "ctags".
bool isImportFormat(ByteView istrFormat) noexcept;

// Imports the files, of the one format, into one source; the source goes
// to the file pistrOutput names, replaced whole, or without one to ostrOut.
// Reports go to ostrErr, each at the place of its entry. Returns the exit
// status: success, negative when an entry or a character was left out,
// error when a file cannot be read or is not of the format.
int importFiles(ByteView istrFormat, std::span<const ByteString> spanFiles, const ByteString* pistrOutput,
                std::ostream& ostrOut, std::ostream& ostrErr);
