// What the fuzz checks share: a scratch folder, the record of an item;
// entering a folder for a while comes from the test support.
#pragma once

#include <string>
#include <string_view>

#include "TestFiles.hpp"
#include "WorkingDirectory.hpp"
#include "kzPrepare.hpp"

// One folder per process for everything the checks write.
const TempDir& scratch();

// The record the item's fields make.
std::string recordOf(const HelpItem& item);

// The keyword of a record: its bytes up to the first blank.
inline std::string_view keywordOf(std::string_view istrRecord) { return istrRecord.substr(0, istrRecord.find(' ')); }
