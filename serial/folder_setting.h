#pragma once
// A folder that the module reads from a fixed place unless a caller (a test)
// gives another: one per kind (lock files, sysfs, devices). Thread-safe.

#include <mutex>
#include <string>

namespace serial {

class FolderSetting {
 public:
  explicit FolderSetting(const char* defaultPath) : default_(defaultPath) {}
  FolderSetting(const FolderSetting&) = delete;
  FolderSetting& operator=(const FolderSetting&) = delete;

  std::string Get() const {
    std::lock_guard lock(mutex_);
    return given_.empty() ? default_ : given_;
  }

  // "" returns to the default; trailing slashes are dropped.
  void Set(const std::string& path) {
    std::lock_guard lock(mutex_);
    given_ = path;
    while (given_.size() > 1 && given_.back() == '/') given_.pop_back();
  }

 private:
  const char* const default_;
  mutable std::mutex mutex_;
  std::string given_;  // guarded by mutex_
};

}  // namespace serial
