/*
 * Serves read-only runtime pages taken from /proc/self over HTTP, on a detached thread that lives
 * as long as the process. Each handler rereads /proc when a request arrives, so the numbers are
 * current. The only shared state is kStarted.
 */
#include "pkg/profiler/profiler.h"

#include <dirent.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace corvane::profiler {
namespace {

// Uses the steady clock so that uptime does not move when the wall clock changes. It is taken when
// this file's statics are initialised, not when Profile is called.
const auto kStarted = std::chrono::steady_clock::now();

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // readdir also reports "." and "..", which would add two to every thread and descriptor
      // count.
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

std::string StatusField(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 tests for a prefix. The colon keeps a key from matching a longer key
    // that starts with the same letters.
    if (line.rfind(key + ":", 0) == 0) {
      auto v = line.substr(key.size() + 1);
      // Drops the padding after the colon, so a line such as "VmRSS:\t  1234 kB" gives "1234 kB".
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
  }
  return "";
}

}  // namespace

void Profile(const std::string& host, uint16_t port) {
  std::thread([host, port] {
    httplib::Server server;
    server.Get("/debug/vars", [](const httplib::Request&, httplib::Response& res) {
      std::string status = ReadFile("/proc/self/status");
      nlohmann::json j;
      j["uptime_seconds"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - kStarted).count();
      j["threads"] = Entries("/proc/self/task").size();
      // The count includes the descriptor that opendir holds on /proc/self/fd while the directory
      // is listed.
      j["open_fds"] = Entries("/proc/self/fd").size();
      j["vm_rss"] = StatusField(status, "VmRSS");
      j["vm_size"] = StatusField(status, "VmSize");
      res.set_content(j.dump(2) + "\n", "application/json");
    });
    server.Get("/debug/pprof/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "/debug/vars\n/debug/pprof/threads\n/debug/pprof/status\n", "text/plain");
    });
    server.Get("/debug/pprof/threads", [](const httplib::Request&, httplib::Response& res) {
      std::string out;
      // A thread that ends between the listing and the read gives an empty status, so its name and
      // state come out empty.
      for (const auto& tid : Entries("/proc/self/task")) {
        std::string st = ReadFile("/proc/self/task/" + tid + "/status");
        out += tid + "\t" + StatusField(st, "Name") + "\t" + StatusField(st, "State") + "\n";
      }
      res.set_content(out, "text/plain");
    });
    server.Get("/debug/pprof/status", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(ReadFile("/proc/self/status"), "text/plain");
    });
    server.listen(host, port);  // a failure to bind just ends the task
  }).detach();
}

}  // namespace corvane::profiler
