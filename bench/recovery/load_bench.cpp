// The journal's reload at start-up: 1,000, 10,000 and 200,000 entries (a
// host's mix of requests, in the form the journal writes), each size loaded
// and walked by a fresh process, timed, with the process's peak memory.
//
//   recovery_load_bench <dir>
// Prints one line a size (entries=, bytes=, seconds= of the load and walk,
// cpu_seconds= of the whole process, peak_mib=), then
// ratio=<load time per entry at 200,000 / at 10,000> last: 1 is linear
// growth.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/adapter/recovery/journal.h"
#include "internal/usecase/recovery/journalled.h"

namespace rc = corvane::adapter::recovery;
namespace ucr = corvane::usecase::recovery;
using Clock = std::chrono::steady_clock;

namespace {

std::string Id(int i) { return "0000" + std::to_string(100000 + i) + "-aaaa-4bbb-8ccc-0123456789ab"; }

// The journal of n entries as the writer lays it out: mostly VM interfaces
// and their attachments, some networks, QoS, mirrors and NAT.
std::string Journal(int n) {
  // package -> type -> operation -> entries
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> tree;
  for (int i = 0; i < n; ++i) {
    const std::string item = "            - id: " + Id(i) + "\n";
    switch (i % 10) {
      case 0:
        tree["networks"]["l2"]["create"] += "            - externalUuid: e0e0e0e0-1111-4222-8333-444455556666\n"
                                            "              id: " + Id(i) + "\n              mtu: 1500\n"
                                            "              vlans:\n                  - " +
                                            std::to_string(100 + i % 4000) + "\n";
        break;
      case 1: tree["qos"]["egress"]["create"] += item; break;
      case 2:
      case 3:
      case 4: tree["interfaces"]["libvirt"]["create"] += item; break;
      case 5:
      case 6: tree["interfaces"]["libvirt"]["attach"] += item; break;
      case 7: tree["mirror"]["span"]["create"] += item; break;
      case 8: tree["nat"]["floating"]["create"] += item; break;
      default:
        tree["networks"]["l3"]["create"] += "            - id: " + Id(i) + "\n              mtu: 1.6777215e+07\n";
    }
  }
  std::string text;
  for (const auto& [pkg, types] : tree) {
    text += pkg + ":\n";
    for (const auto& [type, ops] : types) {
      text += "    " + type + ":\n";
      for (const auto& [op, entries] : ops) text += "        " + op + ":\n" + entries;
    }
  }
  return text;
}

// The child: load and walk `file`, which must hold n entries.
int Load(const std::string& file, int n) {
  ucr::RegisterJournalledRequests();
  auto ctx = corvane::context::Context::Background();
  auto t0 = Clock::now();
  rc::NewManager(ctx, file);
  auto journal = rc::DefaultManager();
  journal->Restore(ctx);
  int walked = 0;
  journal->Iterate([&](const corvane::objects::Type&, const std::shared_ptr<rc::Item>&) {
    ++walked;
    return true;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (walked != n || !journal->Unreadable().empty()) {
    std::fprintf(stderr, "walked %d entries, want %d\n", walked, n);
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--load") return Load(argv[2], std::atoi(argv[3]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: recovery_load_bench <dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::map<int, double> perEntry;
  for (int n : {1000, 10000, 200000}) {
    const std::string file = dir + "/startup-" + std::to_string(n) + ".conf";
    size_t bytes;
    {
      const std::string text = Journal(n);
      bytes = text.size();
      std::ofstream(file) << text;
    }
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      const std::string count = std::to_string(n);
      execl("/proc/self/exe", argv[0], "--load", file.c_str(), count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buf[256];
    ssize_t got;
    while ((got = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    close(pipefd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "loading %d entries failed\n", n);
      return 1;
    }
    const double seconds = std::atof(out.c_str());
    // CPU time too: on a loaded machine the wall clock says more about the
    // neighbours than about the load.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("entries=%d bytes=%zu seconds=%.3f cpu_seconds=%.3f peak_mib=%.1f\n", n, bytes, seconds, cpu,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    perEntry[n] = seconds / n;
    std::fflush(stdout);
  }
  std::printf("ratio=%.3f\n", perEntry[200000] / perEntry[10000]);
  return 0;
}
