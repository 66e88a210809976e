// The exit statuses of KorvelIndex, the same for every command.
#pragma once

namespace exitStatus {

constexpr int kSuccess = 0;
// The command's answer is no: nothing found (get), an invalid file (check),
// errors in the source files (lint).
constexpr int kNegative = 1;
// The command could not do its work: a bad command line, a file that cannot
// be read, output that cannot be written.
constexpr int kError = 2;

}  // namespace exitStatus
