// The parameter table's own consistency: what the handshake reads and the save
// writes must fit each register's width. (A check at compile time would be
// neater, but a function's address is no constant under the address
// sanitizer.)

#include "engine/parameter_table.h"

#include <gtest/gtest.h>

namespace {

using engine::Width;

TEST(ParameterTable, EachRegistersOperationsFitItsWidth) {
  for (const engine::Parameter& p : engine::Parameters()) {
    SCOPED_TRACE(static_cast<int>(p.id));
    const bool word = p.width == Width::kWord;
    const bool isLong = p.width == Width::kLong;
    // A word register is read and written as a whole number, a long one as a
    // quantity; a figure has no register, and only a register is read.
    EXPECT_EQ(p.readWord != nullptr, word);
    EXPECT_EQ(p.readLong != nullptr, isLong);
    EXPECT_FALSE(p.writeWord != nullptr && !word);
    EXPECT_FALSE(p.writeLong != nullptr && !isLong);
    EXPECT_EQ(p.read.order > 0, word || isLong);
  }
}

}  // namespace
