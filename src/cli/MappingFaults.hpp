// The KorvelIndex program owns its signals, so a fault in reading the mapped
// index (the file shrank in place while it was read) can end it as an
// ordinary error: a message and exit status 2, not a crash.
#pragma once

#include <string>
#include <string_view>

namespace mappingFaults {

// Makes a fault inside the bytes last watched an error of that file; other
// faults end the process as they would have. Called once, by main.
void catchFaults();

// Makes any fault an error of the file at istrPath from now on: it is being
// opened, and its header read, before where its bytes lie is known.
void watchOpening(const std::string& istrPath);

// Narrows that to the file's mapped bytes, once they are known.
void watchBytes(std::string_view istrBytes);

}  // namespace mappingFaults
