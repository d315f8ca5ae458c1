// The baseline of the runner figure: a GoogleTest binary of 1,000 empty tests.
#include <gtest/gtest.h>

class Empty : public testing::TestWithParam<int> {};
TEST_P(Empty, Case) {}
INSTANTIATE_TEST_SUITE_P(Thousand, Empty, testing::Range(0, 1000));
