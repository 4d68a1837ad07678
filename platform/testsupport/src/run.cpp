/*
 * Runs a program to its end and returns its standard output and exit code, with standard error
 * added, discarded or left alone as asked. The child writes into a pipe that the parent reads
 * until end of file, and only then is the child reaped.
 */
#include "kvtest/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kvtest {

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      ErrorStream errors) {
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun r;
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 stay open
  // there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (errors == ErrorStream::Output) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (errors == ErrorStream::Discarded) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp looks a name up on PATH and takes a path with a slash as it is.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    // Reading comes before waitpid: a child with more output than the pipe holds would block, and
    // neither side would go on.
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        r.output.append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  ::close(fds[0]);
  return r;
}

}  // namespace kvtest
