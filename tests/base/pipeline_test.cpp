/*
 * A single test that checks only that 1 + 1 equals 2.
 */
#include <gtest/gtest.h>
TEST(Pipeline, Runs) { EXPECT_EQ(1 + 1, 2); }
