/* A minimal check harness for the C programs that test the library through its public
 * header and shared library: each failed check prints where and what, and the program's
 * exit status reports whether any failed. */
#ifndef VOXIL_C_SDK_C_TESTS_CHECK_H_
#define VOXIL_C_SDK_C_TESTS_CHECK_H_

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The counter is static, so each file that includes this header keeps its own count, and only
   checks made in that file reach its CHECK_RESULT. Checks never stop a test; they only add to this
   count. */
static int check_failures = 0;

/* The do/while(0) wrapper makes the macro one statement, so it stays correct after an unbraced if
   with an else. `cond` is evaluated exactly once, and its source text is printed as written. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++check_failures;                                                        \
    }                                                                          \
  } while (0)

/* Each argument is evaluated once into a local. A NULL `got` counts as a failure and is printed as
   "(null)". `want` must not be NULL, since it goes straight to strcmp. */
#define CHECK_STREQ(got, want)                                                        \
  do {                                                                                \
    const char* check_got_ = (got);                                                   \
    const char* check_want_ = (want);                                                 \
    if (check_got_ == NULL || strcmp(check_got_, check_want_) != 0) {                 \
      fprintf(stderr, "%s:%d: %s is \"%s\", want \"%s\"\n", __FILE__, __LINE__, #got, \
              check_got_ == NULL ? "(null)" : check_got_, check_want_);               \
      ++check_failures;                                                               \
    }                                                                                 \
  } while (0)

/* Only the first strlen(want) bytes are compared: got "abc" with want "ab" compares 2 bytes and
   passes. `want` is evaluated up to three times, so it must have no side effects. */
#define CHECK_PREFIX(got, want)                                                                  \
  do {                                                                                           \
    const char* check_got_ = (got);                                                              \
    if (check_got_ == NULL || strncmp(check_got_, (want), strlen(want)) != 0) {                  \
      fprintf(stderr, "%s:%d: %s is \"%s\", want it to start with \"%s\"\n", __FILE__, __LINE__, \
              #got, check_got_ == NULL ? "(null)" : check_got_, (want));                         \
      ++check_failures;                                                                          \
    }                                                                                            \
  } while (0)

/* A failed call's error text, checked and released. */
#define CHECK_ERROR(error, want) \
  do {                           \
    CHECK_STREQ(error, want);    \
    free(error);                 \
    (error) = NULL;              \
  } while (0)

/* The test is named in the report only if its own checks raised the counter. Its failures stay
   counted for the final result. */
#define RUN(test)                                                               \
  do {                                                                          \
    int check_before_ = check_failures;                                         \
    test();                                                                     \
    if (check_failures != check_before_) fprintf(stderr, "FAILED %s\n", #test); \
  } while (0)

/* Gives an exit status of 1 for any number of failures, for example 3, and 0 for none. */
#define CHECK_RESULT() (check_failures == 0 ? 0 : 1)

#endif /* VOXIL_C_SDK_C_TESTS_CHECK_H_ */
