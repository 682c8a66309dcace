#include "ui/main_window/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

TEST(SingleInstance, OneHolderPerFolderUntilItEnds) {
  char pattern[] = "/tmp/drive-instance-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  {
    auto first = std::make_unique<SingleInstance>(folder);
    ASSERT_TRUE(first->first());
    EXPECT_FALSE(SingleInstance(folder).first());
    // Another process is refused too, and its refusal does not disturb the holder.
    const pid_t child = fork();
    if (child == 0) _exit(SingleInstance(folder).first() ? 1 : 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first.reset();
    EXPECT_TRUE(SingleInstance(folder).first()) << "released when the holder ends";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
