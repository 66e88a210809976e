// Strings handed to a C interface as argv or envp are: a null-terminated
// array of pointers to them.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> vecStrings) : vecStrings(std::move(vecStrings)) {
    for (std::string& str : this->vecStrings) {
      vecPointers.push_back(str.data());
    }
    vecPointers.push_back(nullptr);
  }
  // The pointers point into this object's own strings.
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;

  // The number of strings, without the closing null pointer.
  int size() const noexcept { return static_cast<int>(vecStrings.size()); }
  char** data() noexcept { return vecPointers.data(); }

 private:
  std::vector<std::string> vecStrings;
  std::vector<char*> vecPointers;
};
