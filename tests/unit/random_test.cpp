/*
 * Checks the length of random byte strings and that two draws differ.
 */
#include "random.h"

#include <gtest/gtest.h>

namespace drovlin {
namespace {

TEST(SecureRandomBytes, CountAndVariety) {
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  // A failed draw must end the test here, before both results are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(secureRandomBytes(0)->empty());
}

}  // namespace
}  // namespace drovlin
