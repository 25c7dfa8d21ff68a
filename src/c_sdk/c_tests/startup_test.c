/* The library starts up by itself when loaded: a program's very first call works, also in a
 * child forked before anything was called. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

static int use_the_library(void) {
  VoxilStringArray* array = VoxilStringArray_New();
  int ok;
  VoxilStringArray_Add(array, "x");
  ok = VoxilStringArray_Size(array) == 1;
  VoxilStringArray_Free(array);
  return ok;
}

static void child_forked_at_once_can_call(void) {
  int status = 0;
  pid_t child = fork();
  CHECK(child >= 0);
  if (child == 0) _exit(use_the_library() ? 0 : 1);
  CHECK(waitpid(child, &status, 0) == child);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int main(void) {
  RUN(child_forked_at_once_can_call);
  CHECK(use_the_library());
  return CHECK_RESULT();
}
