// Temporary folders and whole-file reading and writing for the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Owns a new folder under the system's temporary folder and removes it with its contents at the
// end of its scope. It cannot be copied, since two owners would remove the same folder.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int iTry = 0; iTry < 100; ++iTry) {
      std::filesystem::path path = std::filesystem::temp_directory_path() / ("korvel-test-" + std::to_string(random()));
      // create_directory returns false when the folder already exists, so a name in use leads to
      // another try instead of a shared folder.
      if (std::filesystem::create_directory(path)) {
        path_ = std::move(path);
        return;
      }
    }
    throw std::runtime_error("no fresh temporary directory");
  }
  ~TempDir() {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps line feeds as they are on Windows too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> readFileIfAny(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty file gives an empty string; only a file that cannot be opened throws.
inline std::string readFile(const std::filesystem::path& path) {
  std::optional<std::string> bytes = readFileIfAny(path);
  if (!bytes) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return *bytes;
}
