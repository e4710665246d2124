// What the running keepalived reports when signalled: the JSON data dump
// ("keepalived.json", read into InstanceRuntime) and the statistics dump
// ("keepalived.stats", read into InstanceStats). The decoders live here;
// the exchange (watch, signal, wait, read, remove) is the Manager's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/keepalived/types.h"

namespace corvane::adapter::keepalived {

// The dump signals, taken from the C library's real-time range at run time.
int keepalived_sigjson();          // SIGRTMIN + 2
int keepalived_sigstats_clear();   // SIGRTMAX - 1
inline constexpr int kSigStats = 12;  // SIGUSR2

struct InstanceRuntime {
  std::string Name;
  keepalived::State State = keepalived::State::kInit;
  keepalived::State WantState = keepalived::State::kInit;
  uint64_t VRID = 0, BasePriority = 0, EffectivePriority = 0, MasterPriority = 0;
  double AdvertInt = 0, MasterAdvertInt = 0, LastTransition = 0;
  bool VipSet = false;
  std::string VmacIfname, IfpIfname;
};

struct AdvertStats {
  uint64_t Received = 0, Sent = 0;
};
struct PacketErrorStats {
  uint64_t Length = 0, TTL = 0, InvalidType = 0, AdvertInterval = 0, AddressList = 0;
};
struct AuthErrorStats {
  uint64_t InvalidType = 0, TypeMismatch = 0, Failure = 0;
};
struct PriorityZeroStats {
  uint64_t Received = 0, Sent = 0;
};

struct InstanceStats {
  std::string Name;
  AdvertStats Advertisements;
  uint64_t BecameMaster = 0, ReleasedMaster = 0;
  PacketErrorStats PacketErrors;
  AuthErrorStats AuthErrors;
  PriorityZeroStats PriorityZero;
};

struct StatsDump {
  std::vector<InstanceStats> Instances;
  // Reads keepalived's statistics text. A section ("Advertisements:")
  // holds the lines indented deeper than its header; the counters that
  // follow at the header's depth ("Became master") belong to the instance.
  void UnmarshalText(std::string_view text);
  const InstanceStats& FindInstance(const std::string& name) const;  // throws ErrInstanceNotFound
};

// The instance data of the JSON dump that reaches callers; the other keys
// are type-checked and dropped.
struct jsonInstance {
  InstanceRuntime data;
};

struct jsonDump {
  int Version = 0;  // 1: the root is a list; 2: an object with "vrrp"
  std::vector<jsonInstance> Vrrp;
  size_t TrackProcesses = 0;  // number of tracked processes (version 2)
  void UnmarshalJSON(std::string_view bytes);
  const jsonInstance& FindInstance(const std::string& name) const;  // throws ErrInstanceNotFound
};

// Reads a dump file that keepalived wrote: opened without following a
// link, and trusted only when it is a regular file owned by `owner` that
// neither group nor others may write. Throws ErrUntrustedDumpFile (wrapped,
// naming the file and why) otherwise, and the system's error when it cannot
// be read.
// `seen`, when given, receives the file's status (also of one refused).
std::string readDumpFile(const std::string& path, uid_t owner, struct stat* seen = nullptr);

// Makes `dir` (mode 0700) when missing; refuses one that is not a
// directory or not owned by `owner`, and takes group and others' rights
// away from one that has them.
void ensureDumpDir(const std::string& dir, uid_t owner);

// A flag that keepalived writes as a JSON boolean or as a number.
bool boolInt(std::string_view json_value, bool previous);

}  // namespace corvane::adapter::keepalived
