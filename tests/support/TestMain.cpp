// The tests' main: the processor's vector forms are chosen as the program
// chooses them at its start, so that each test runs the code that goes on
// air. A test of the plain forms sets the flags itself (and puts them back).
#include <gtest/gtest.h>

#include "platform/System.h"

int main(int argc, char** argv) {
  platform::DetectSystem();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
