// The lookup index file that KorvelPrepare writes in the current directory
// and that KorvelIndex reads when no file is named.
#pragma once

inline constexpr const char* kIndexFileName = "kz.ndx";
