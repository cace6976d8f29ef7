#include "t81.h"
#include <gtest/gtest.h>
TEST(T81, Placeholder) {}
