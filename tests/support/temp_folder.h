#pragma once
// A fresh private folder (0700, as mkdtemp makes it) under the system's
// temporary folder, removed with everything in it when the object goes. For
// the tests below the window; Qt code takes QTemporaryDir, which does the same.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

class TempFolder {
 public:
  // `prefix` names the folder, so that one left by a killed test says whose it is.
  explicit TempFolder(const std::string& prefix = "drive-test") {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::string pattern = (error ? std::filesystem::path("/tmp") : base) / (prefix + "-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testing_support
