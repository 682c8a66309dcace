#include "ui/main_window/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <QTemporaryDir>

namespace {

TEST(SingleInstance, OneHolderPerFolderUntilItEnds) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string folder = temp.path().toStdString();
  auto first = std::make_unique<SingleInstance>(folder);
  ASSERT_TRUE(first->first());
  EXPECT_EQ(SingleInstance(folder).state(), SingleInstance::State::kRunning);
  // Another process is refused too, and its refusal does not disturb the holder.
  const pid_t child = fork();
  if (child == 0) _exit(SingleInstance(folder).state() == SingleInstance::State::kRunning ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.reset();
  EXPECT_TRUE(SingleInstance(folder).first()) << "released when the holder ends";
}

// A folder that is not private to this user is never taken for a running
// instance: someone else could have made it, and held a lock in it.
TEST(SingleInstance, AFolderThatIsNotPrivateIsRefusedAsSuchNotAsAnotherInstance) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> make;  // from a private temporary folder
    bool needsRoot;
  };
  const Case cases[] = {
      {"missing", [](const std::string& base) { return base + "/missing"; }, false},
      {"writable by others",
       [](const std::string& base) {
         chmod(base.c_str(), 0777);
         return base;
       },
       false},
      {"a link to a private folder",
       [](const std::string& base) {
         std::filesystem::create_directory(base + "/real");
         chmod((base + "/real").c_str(), 0700);
         std::filesystem::create_directory_symlink(base + "/real", base + "/link");
         return base + "/link";
       },
       false},
      {"a plain file", [](const std::string& base) {
         const std::string file = base + "/file";
         std::FILE* f = std::fopen(file.c_str(), "w");
         if (f) std::fclose(f);
         return file;
       }, false},
      {"owned by another user",
       [](const std::string& base) {
         if (chown(base.c_str(), 65534, 65534) != 0) return std::string();
         return base;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give a folder away
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string folder = c.make(temp.path().toStdString());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(SingleInstance(folder).state(), SingleInstance::State::kNoPrivateFolder);
    EXPECT_FALSE(std::filesystem::exists(folder + "/instance.lock")) << "no lock file is made there";
  }
}

}  // namespace
