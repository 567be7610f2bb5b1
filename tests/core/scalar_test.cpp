#include "support/support.h"
#include <gtest/gtest.h>
TEST(Scalar, Placeholder) { EXPECT_EQ(float_remainder(2.75f, 1.0f), 0.75f); }
