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

#include "serial/com_ports.h"
#include "tests/ui/support/window_rig.h"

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

// The start-up's choice of the lock folder, as the tool makes it: beside the
// port folder, which a test gives through the serial module. Messages are
// recorded instead of shown.
class LockFolderChoice : public testing::Test {
 protected:
  LockFolderChoice() { SetMessageService(&messages_); }
  ~LockFolderChoice() override {
    SetMessageService(nullptr);
    serial::SetPortFolder("");
  }

  // The folder the start-up chooses when the tool's folder is `tool`.
  static std::string ChooseWith(const std::string& tool) {
    serial::SetPortFolder(tool + "/ports");
    return InstanceLockFolder();
  }

  ui_testing::RecordingMessages messages_;
};

// A folder that someone else may write is refused, group members included:
// any of them could have made it, or could put a lock of their own in it.
// The refusal is its own message, naming the folder, never "already running".
TEST_F(LockFolderChoice, OnlyAFolderOfThisUserThatNoOneElseMayWriteIsTaken) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: this user
    bool taken;
  };
  const Case cases[] = {
      {"0700", 0700, 0, true},
      {"0750: the group may read", 0750, 0, true},
      {"0755: everyone may read", 0755, 0, true},
      {"0770: the group may write", 0770, 0, false},
      {"0730: the group may write, not read", 0730, 0, false},
      {"0775: the group may write", 0775, 0, false},
      {"0702: others may write", 0702, 0, false},
      {"0777", 0777, 0, false},
      {"1777: sticky, as /tmp", 01777, 0, false},
      {"0700 of another user", 0700, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && geteuid() != 0) continue;  // only root can give a folder away
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string tool = temp.path().toStdString() + "/tool";
    ASSERT_EQ(mkdir(tool.c_str(), 0700), 0);
    ASSERT_EQ(chmod(tool.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(chown(tool.c_str(), c.owner, c.owner), 0);
    }
    messages_.messages.clear();

    const std::string folder = ChooseWith(tool);
    ASSERT_EQ(folder, tool);
    const SingleInstance instance(folder);
    const std::optional<int> exitCode = RefuseStart(instance, folder);

    if (c.taken) {
      EXPECT_TRUE(instance.first());
      EXPECT_EQ(exitCode, std::nullopt);
      EXPECT_TRUE(messages_.messages.empty());
      continue;
    }
    EXPECT_EQ(instance.state(), SingleInstance::State::kNoPrivateFolder);
    EXPECT_FALSE(std::filesystem::exists(folder + "/instance.lock")) << "no lock file is made there";
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(messages_.messages.size(), 1u);
    const ui_testing::Message& message = messages_.messages.front();
    EXPECT_EQ(message.title, QStringLiteral("终止运行"));
    EXPECT_EQ(message.text, QStringLiteral("无法建立本用户专用的文件夹：\r\n") + temp.path() +
                                QStringLiteral("/tool\r\n该文件夹须属于当前用户，且其他用户不可写入；"));
    EXPECT_EQ(message.icon, MessageIcon::Error);
  }
}

TEST_F(LockFolderChoice, ALockHeldInAFolderNoLongerPrivateIsNoRunningInstance) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string tool = temp.path().toStdString() + "/tool";
  ASSERT_EQ(mkdir(tool.c_str(), 0700), 0);
  const SingleInstance holder(ChooseWith(tool));
  ASSERT_TRUE(holder.first());

  // While private, a second start is another instance ...
  const SingleInstance second(ChooseWith(tool));
  EXPECT_EQ(RefuseStart(second, tool), 0);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].title, QStringLiteral("重复运行"));
  EXPECT_EQ(messages_.messages[0].text, QStringLiteral("程序正在运行或未完全退出"));

  // ... but once the group may write the folder, its lock proves nothing.
  ASSERT_EQ(chmod(tool.c_str(), 0770), 0);
  messages_.messages.clear();
  const SingleInstance third(ChooseWith(tool));
  EXPECT_EQ(third.state(), SingleInstance::State::kNoPrivateFolder);
  EXPECT_EQ(RefuseStart(third, tool), 1);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].title, QStringLiteral("终止运行"));
}

}  // namespace
