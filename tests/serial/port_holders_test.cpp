// What a UUCP lock file's content names. Programs write the PID as ten ASCII
// characters or as a binary int; anything else names no process.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "serial/port_holders.h"

namespace serial {
namespace {

std::string Binary(int pid) {
  std::string bytes(sizeof pid, '\0');
  std::memcpy(bytes.data(), &pid, sizeof pid);
  return bytes;
}

TEST(LockFilePid, AsciiOrBinaryPid) {
  struct Row {
    const char* name;
    std::string content;
    std::optional<pid_t> pid;
  };
  const Row rows[] = {
      {"ten characters", "      1234\n", 1234},
      {"leading zeros", "0000004321", 4321},
      {"four ASCII digits are ASCII", "1234", 1234},
      {"binary", Binary(98765), 98765},
      {"binary with a zero byte first", Binary(256), 256},
      {"largest PID", "   4194304\n", 4194304},
      {"beyond any PID", "   4194305\n", std::nullopt},
      {"binary beyond any PID", Binary(4194305), std::nullopt},
      {"zero", "         0\n", std::nullopt},
      {"negative", "        -5\n", std::nullopt},
      {"binary zero", Binary(0), std::nullopt},
      {"binary negative", Binary(-7), std::nullopt},
      {"two numbers", "12 34\n", std::nullopt},
      {"words", "locked by minicom\n", std::nullopt},
      {"four blanks are no binary PID", "   \n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(LockFilePid(row.content), row.pid) << row.name;
}

}  // namespace
}  // namespace serial
