// Runs a C test program with its standard output captured, for the harnesses that serve a
// stand-in to a program that cannot host one itself.
#ifndef VOXIL_C_SDK_RUN_PROGRAM_TEST_SUPPORT_H_
#define VOXIL_C_SDK_RUN_PROGRAM_TEST_SUPPORT_H_

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace voxil::c_sdk {

struct ProgramRun {
  int status = -1;
  std::string out;  // the program's standard output
};

// Runs `argv` with its standard output captured; standard error is the test's own. A
// program that could not be started leaves `status` at -1.
inline ProgramRun RunProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
    waitpid(pid, &run.status, 0);
  }
  close(out[0]);
  return run;
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_RUN_PROGRAM_TEST_SUPPORT_H_
