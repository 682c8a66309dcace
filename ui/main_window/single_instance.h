#pragma once
// One running tool per user: a lock on a file in the user's private runtime
// folder, held for the life of the process and released by the kernel when the
// process ends in any way.

#include <string>

class SingleInstance {
 public:
  // Tries to take the lock in `folder` (created 0700 when missing).
  explicit SingleInstance(const std::string& folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another process holds the lock (or it could not be made).
  bool first() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder of the per-user lock: beside the port folder, which is private to the user.
std::string InstanceLockFolder();
