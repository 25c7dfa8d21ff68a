/*
 * Checks Call and Guard through a small export whose body ends in each way Call separates: a
 * returned error, a standard exception, a non-standard throw, a failed allocation, or success. The
 * tests check that success writes both outputs and leaves errorMsg alone, while every failure
 * writes only errorMsg and keeps the outputs as the caller set them.
 */
#include "c_sdk/frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "c_sdk/convert.h"

namespace voxil::c_sdk {
namespace {

// A fallible export in miniature: `outcome` decides how the body ends; on success it hands
// out a text and a count, in that order.
int Export(int outcome, char** text, int* count, char** errorMsg) {
  return Call(
      errorMsg,
      [&]() -> Result<CText> {
        // Any outcome other than 1 to 4 succeeds and hands the writer a malloc'd "done".
        switch (outcome) {
          case 1:
            // Wrapped on its way up, as every library error is: the text stays the inner one.
            return Error::Plain("the operation failed").Wrap().Wrap();
          case 2:
            throw std::runtime_error("boom");
          case 3:
            throw 42;
          case 4:
            throw std::bad_alloc();
          default:
            return TextOut("done");
        }
      },
      [&](CText out) {
        *text = out.release();
        *count = 7;
      });
}

TEST(CallTest, SuccessWritesOutputsAndLeavesErrorMsg) {
  char* text = nullptr;
  int count = -5;
  char sentinel[] = "untouched";
  // errorMsg points at a local array, so any write on success would show up as a changed pointer.
  char* errorMsg = sentinel;
  ASSERT_EQ(Export(0, &text, &count, &errorMsg), 0);
  EXPECT_STREQ(text, "done");
  EXPECT_EQ(count, 7);
  EXPECT_EQ(errorMsg, sentinel);
  // TextOut allocated the text with malloc and the writer released it to the caller, so free is
  // the matching release.
  std::free(text);
}

TEST(CallTest, FailureReportsTextAndLeavesOutputs) {
  // Outcome 3 throws an int, which is not a std::exception, so ExceptionText falls through to the
  // bare "unexpected failure".
  const struct {
    int outcome;
    const char* text;
  } cases[] = {
      {1, "the operation failed"},
      {2, "unexpected failure: boom"},
      {3, "unexpected failure"},
      {4, "out of memory"},
  };
  for (const auto& c : cases) {
    char sentinel[] = "caller's";
    char* text = sentinel;
    int count = -5;
    char* errorMsg = nullptr;
    ASSERT_EQ(Export(c.outcome, &text, &count, &errorMsg), -1) << c.outcome;
    ASSERT_NE(errorMsg, nullptr);
    EXPECT_STREQ(errorMsg, c.text);
    EXPECT_EQ(text, sentinel);
    EXPECT_EQ(count, -5);
    std::free(errorMsg);
  }
}

TEST(CallTest, VoidBody) {
  char* errorMsg = nullptr;
  // An empty Result<void> is success: 0 is returned and errorMsg stays null.
  EXPECT_EQ(Call(&errorMsg, []() -> Result<void> { return {}; }), 0);
  EXPECT_EQ(errorMsg, nullptr);
  EXPECT_EQ(Call(&errorMsg, []() -> Result<void> { return Error::Plain("no"); }), -1);
  ASSERT_NE(errorMsg, nullptr);
  EXPECT_STREQ(errorMsg, "no");
  std::free(errorMsg);
}

TEST(GuardTest, AnEscapingExceptionGivesTheFallback) {
  EXPECT_EQ(Guard([]() -> int { throw std::bad_alloc(); }, -1), -1);
  // With no fallback given, R() is used, which is nullptr for char*.
  EXPECT_EQ(Guard([]() -> char* { throw std::out_of_range("index"); }), nullptr);
  bool ran = false;
  // In the void form the exception is swallowed; `ran` shows the work ran up to the throw.
  Guard([&] {
    ran = true;
    throw std::runtime_error("swallowed");
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace voxil::c_sdk
