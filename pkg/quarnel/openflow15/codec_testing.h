// Helpers of the message codec's tests: running Open vSwitch's ovs-ofctl on
// our encodings, and values the tests build again and again.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "pkg/quarnel/openflow15/controller_status.h"
#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/flowstats.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {

using util::Bytes;
using util::Hex;

inline bool HaveOfctl() { return access("/usr/bin/ovs-ofctl", X_OK) == 0; }

// Reads exactly n bytes; false on end of stream or after two idle seconds.
inline bool ReadFull(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    ssize_t r = read(fd, out, n);
    if (r <= 0) return false;
    out += r;
    n -= size_t(r);
  }
  return true;
}

inline void WriteAll(int fd, const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t w = write(fd, b.data() + off, b.size() - off);
    if (w <= 0) return;
    off += size_t(w);
  }
}

// The standard output of a shell command.
inline std::string RunCommand(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  std::array<char, 4096> buf;
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  pclose(p);
  return out;
}

// Runs ovs-ofctl with the hex on standard input (or as the argument when
// `as_arg`), returning the first line of its standard output.
inline std::string RunOfctl(const std::string& args, const Bytes& wire, bool as_arg = false) {
  std::string cmd;
  if (as_arg) {
    cmd = "ovs-ofctl " + args + " '" + Hex(wire) + "' 2>&1";
  } else {
    char path[] = "/tmp/quarnel-ofctl-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    std::string hex = Hex(wire) + "\n";
    if (write(fd, hex.data(), hex.size()) != static_cast<ssize_t>(hex.size())) return "write failed";
    close(fd);
    cmd = "ovs-ofctl " + args + " < " + path + " 2>&1; rm -f " + path;
  }
  return RunCommand(cmd);
}

// A request forward carrying a group modification (group 3, one bucket that
// outputs to port 1), with the forwarded request's body kept whole.
inline std::shared_ptr<RequestForward> ForwardedGroupMod() {
  auto group = NewGroupMod();
  group->GroupId = 3;
  Bucket bucket = NewBucket(0);
  bucket.AddAction(NewActionOutput(1));
  group->AddBucket(bucket);
  Bytes inner = group->MarshalBinary();
  auto fwd = NewRequestForward();
  fwd->Request.UnmarshalBinary(inner);
  fwd->RequestBody.assign(inner.begin() + 8, inner.end());
  return fwd;
}

inline std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Statistics fields of the standard OXS class.
inline std::shared_ptr<TimeStatField> NewTimeStat(uint8_t field, uint32_t sec) {
  auto t = std::make_shared<TimeStatField>();
  t->Header.Class = 0x8002;
  t->Header.Field = field;
  t->Sec = sec;
  return t;
}
inline std::shared_ptr<PBCountStatField> NewCountStat(uint8_t field, uint64_t n) {
  auto c = std::make_shared<PBCountStatField>();
  c->Header.Class = 0x8002;
  c->Header.Field = field;
  c->Count = n;
  return c;
}

// A table-features entry with the properties Open vSwitch requires of a
// reply: instructions, next tables, write and apply actions, match,
// wildcards, write and apply set-field.
inline std::shared_ptr<TableFeatures> CompleteTableFeatures(uint8_t table_id, uint8_t n_tables) {
  auto features = NewTableFeatures(table_id);
  auto instructions = std::make_shared<InstructionProperty>();
  instructions->AddInstructionId({kInstrTypeApplyActions, 0, {}});
  instructions->AddInstructionId({kInstrTypeGotoTable, 0, {}});
  features->Properties.push_back(instructions);
  auto next = std::make_shared<NextTableProperty>();
  next->Header.Type = 2;
  for (uint8_t t = table_id + 1; t < n_tables; ++t) next->TableIDs.push_back(t);
  features->Properties.push_back(next);
  for (uint16_t type : {4, 6}) {
    auto actions = std::make_shared<ActionProperty>();
    actions->Header.Type = type;
    actions->AddActionId({0, 0, {}});  // output
    features->Properties.push_back(actions);
  }
  for (uint16_t type : {8, 10, 12, 14}) {
    auto fields = std::make_shared<SetFieldProperty>();
    fields->Header.Type = type;
    fields->IDs = {(NewInPortField(0).MarshalHeader() & ~0xffu) | 4};
    features->Properties.push_back(fields);
  }
  features->MaxEntries = 1000;
  return features;
}

}  // namespace corvane::quarnel::openflow15
