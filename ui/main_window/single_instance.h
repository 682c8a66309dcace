#pragma once
// One running tool per user: a lock on a file in the user's private runtime
// folder, held for the life of the process and released by the kernel when the
// process ends in any way.

#include <optional>
#include <string>

class SingleInstance {
 public:
  enum class State {
    kFirst,            // the lock is ours
    kRunning,          // another process of this user holds it
    kNoPrivateFolder,  // the folder is missing, or not a real folder of this
                       // user that nobody else may write: no lock is trusted there
  };

  // Tries to take the lock in `folder`, which must already exist and be
  // private to this user. The lock file is opened relative to the folder's
  // checked descriptor, so nothing can be swapped in between the check and
  // the open.
  explicit SingleInstance(const std::string& folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  State state() const { return state_; }
  bool first() const { return state_ == State::kFirst; }

 private:
  int fd_ = -1;
  State state_ = State::kNoPrivateFolder;
};

// The folder of the per-user lock: beside the port folder, which is private to
// the user (made so here when missing). Returned even when it could not be
// made private; SingleInstance then refuses it and the caller names it.
std::string InstanceLockFolder();

// What the start-up makes of the lock taken in `folder`: nullopt when it is
// ours and the tool goes on; otherwise the operator has been told why not
// (another instance runs, or no private folder could be had, which names the
// folder and is never taken for another instance) and the process ends with
// the code returned.
std::optional<int> RefuseStart(const SingleInstance& instance, const std::string& folder);
