// Guarded benchmark cases, run as a real benchmark program (kvtest_bench_cases): a case whose
// first run fails reports that failure and the runs after it as not measured, and the program
// ends normally; a case that never fails reports its aggregates as unguarded.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;  // waitpid's
  std::string out;  // the JSON report
  std::string err;
};

// Runs the cases' program with `filter`, its report in JSON on its standard output.
Outcome RunCases(const std::string& filter) {
  Outcome o;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return o;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  const std::string program = kvtest::BuiltProgram("kvtest_bench_cases").string();
  std::vector<std::string> args{program, "--benchmark_filter=" + filter, "--benchmark_format=json"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Its output is small: the standard error (the context) fits the pipe while the standard
  // output is read to its end.
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) o.out.append(buf, size_t(n));
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) o.err.append(buf, size_t(n));
  ::close(out[0]);
  ::close(err[0]);
  if (spawned == 0) ::waitpid(pid, &o.status, 0);
  return o;
}

// The report's rows: each member of the "benchmarks" list (flat objects), its values as written.
std::vector<std::map<std::string, std::string>> Rows(const std::string& json) {
  std::vector<std::map<std::string, std::string>> rows;
  size_t at = json.find("\"benchmarks\"");
  if (at == std::string::npos) return rows;
  while ((at = json.find('{', at)) != std::string::npos) {
    const size_t end = json.find('}', at);
    if (end == std::string::npos) break;
    std::map<std::string, std::string> row;
    size_t p = at + 1;
    while (true) {
      const size_t k0 = json.find('"', p);
      if (k0 == std::string::npos || k0 > end) break;
      const size_t k1 = json.find('"', k0 + 1);
      const size_t colon = json.find(':', k1);
      size_t v0 = json.find_first_not_of(" \t\n", colon + 1);
      size_t v1;
      std::string value;
      if (json[v0] == '"') {
        v1 = json.find('"', v0 + 1);
        value = json.substr(v0 + 1, v1 - v0 - 1);
        ++v1;
      } else {
        v1 = json.find_first_of(",\n}", v0);
        value = json.substr(v0, v1 - v0);
      }
      row[json.substr(k0 + 1, k1 - k0 - 1)] = value;
      p = v1;
    }
    rows.push_back(row);
    at = end + 1;
  }
  return rows;
}

TEST(GuardedBenchmark, FirstRunFailedReportsTheFailureAndTheProgramEndsNormally) {
  const Outcome o = RunCases("BM_FailsFirstRunGuarded");
  ASSERT_TRUE(WIFEXITED(o.status)) << "the program ended by signal " << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : 0)
                                   << "\n" << o.err;
  EXPECT_EQ(WEXITSTATUS(o.status), 0) << o.err;
  const auto rows = Rows(o.out);
  ASSERT_EQ(rows.size(), 3u) << o.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].at("name"), "BM_FailsFirstRunGuarded/iterations:1/repeats:3");
    EXPECT_EQ(rows[i].at("run_type"), "iteration");
    EXPECT_EQ(rows[i].at("error_occurred"), "true");
    EXPECT_EQ(rows[i].at("error_message"), i == 0 ? "the first run fails" : kvtest::kNotMeasuredAfterFailure);
  }
}

TEST(GuardedBenchmark, CaseThatPassesReportsItsAggregates) {
  const Outcome o = RunCases("BM_PassesGuarded");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.err;
  EXPECT_EQ(WEXITSTATUS(o.status), 0) << o.err;
  const auto rows = Rows(o.out);
  ASSERT_EQ(rows.size(), 4u) << o.out;
  const char* names[] = {"mean", "median", "stddev", "cv"};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].at("run_type"), "aggregate");
    EXPECT_EQ(rows[i].at("aggregate_name"), names[i]);
    EXPECT_EQ(rows[i].at("repetitions"), "3");
    EXPECT_EQ(rows[i].count("error_occurred"), 0u);
    EXPECT_EQ(rows[i].count("runs"), 1u);
  }
  EXPECT_EQ(std::stod(rows[0].at("runs")), 2.0);  // the mean of 1, 2 and 3
}

}  // namespace
