#include <gtest/gtest.h>

#include "startup/startup.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork; "threadsafe" re-executes the binary so no helper thread is copied.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  voxil::StartUp();
  return RUN_ALL_TESTS();
}
