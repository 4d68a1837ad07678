// Programs that tests and their helpers run to completion (kvdevice, kvhost, kvair, xauth,
// ip): the exit status and what the program wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

struct ProgramRun {
  int code = -1;       // the exit status; 128+signal when killed; -1 when it did not start
  std::string output;  // standard output, with standard error unless the run keeps it apart
};

// Where the program's standard error goes: into the output with standard output, to the
// test's own standard error, or nowhere.
enum class ErrorStream { Output, Own, Discarded };

// Runs program (a path; a name without a slash is looked for on PATH) with args and waits
// for it. Its standard input is the test's own; its standard output is read until it ends.
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      ErrorStream errors = ErrorStream::Output);

}  // namespace kvtest
