// corvane's command line: it takes no arguments, and the two flags a new
// user tries print and exit without starting anything.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// status also stays -1 when mkdtemp fails or the process ends by a signal.
struct Outcome {
  int status = -1;  // exit status; -1 when it had to be killed (it kept running)
  std::string out, err;
};

// A missing file reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs bin/corvane with args under a fresh temporary directory, capturing stdout and stderr to
// files there, and kills it after 10 s. The directory is removed before returning.
Outcome RunEngine(const std::vector<std::string>& args) {
  char tmpl[] = "/tmp/corvane-args-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  std::string dir = tmpl;
  pid_t pid = fork();
  if (pid == 0) {
    // Files rather than pipes let the parent just poll for exit without having to drain output.
    int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string bin = CORVANE_BINARY_DIR "/bin/corvane";
    argv.push_back(bin.data());
    // execv takes non-const char*, so the const args are copied into strings the child can point
    // into.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  Outcome o;
  int wstatus = 0;
  auto until = std::chrono::steady_clock::now() + 10s;
  // Polled with WNOHANG every 10 ms so the 10 s limit can be enforced.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      o.status = -1;
      o.out = Slurp(dir + "/out");
      o.err = Slurp(dir + "/err");
      std::filesystem::remove_all(dir);
      return o;
    }
    std::this_thread::sleep_for(10ms);
  }
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  o.out = Slurp(dir + "/out");
  o.err = Slurp(dir + "/err");
  std::filesystem::remove_all(dir);
  return o;
}

TEST(EngineArguments, HelpAndVersionPrintAndExit) {
  auto help = RunEngine({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  // rfind starting at position 0 can only match at 0, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("usage: corvane", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");  // no banner, no log: nothing started
  auto version = RunEngine({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("corvane"), std::string::npos) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST(EngineArguments, AnyOtherArgumentIsRefused) {
  // Includes a bare -h, two valid flags together and an empty string, each of which must be
  // refused.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"start"}, {"--help", "--version"}, {"--config=/tmp/x"}, {""}}) {
    auto o = RunEngine(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    EXPECT_NE(o.err.find("usage: corvane"), std::string::npos) << o.err;
    // The refused argument must appear quoted: for {"start"} this looks for start inside quote
    // marks, and for {""} it looks for just two quote marks.
    EXPECT_NE(o.err.find("\"" + args[0] + "\""), std::string::npos) << o.err;
  }
}

}  // namespace
