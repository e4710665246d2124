// The OpenFlow state of a bridge (ports, groups, meters, flows) in memory
// and in its file form, and the bundle that brings a bridge from one state
// to another by difference.
//
// The file is OpenFlow 1.5 messages end to end with xid 0, in four sorted
// sections: port, group, meter, then flow modifications. Flow files hold
// the flow section alone. A bridge snapshot ends with one more message, its
// integrity trailer (see kTrailerSize), so a cut, damaged or empty file is
// told apart from a bridge that really had that state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/group.h"
#include "internal/adapter/ovs/vswitchd/meter.h"
#include "internal/adapter/ovs/vswitchd/port.h"
#include "pkg/errors/error.h"
#include "pkg/quarnel/util/message.h"

namespace corvane::adapter::ovs::vswitchd {

// Selects the flows that a scoped save or replace touches.
using FlowPredicate = std::function<bool(const FlowTableEntry&)>;
using FlowMap = std::map<std::string, std::shared_ptr<FlowTableEntry>>;

class Snapshot {
 public:
  PortMap Ports;
  GroupMap Groups;
  MeterMap Meters;
  FlowMap Flows;

  void reset();
  void AddPort(const PortPtr& port) { Ports[port->ID()] = port; }
  void AddPorts(const std::vector<PortPtr>& ports);
  void AddGroup(const GroupPtr& group) { Groups[group->ID()] = group; }
  void AddGroups(const std::vector<GroupPtr>& groups);
  void AddMeter(const MeterPtr& meter) { Meters[meter->ID()] = meter; }
  void AddMeters(const std::vector<MeterPtr>& meters);
  void AddFlow(const std::shared_ptr<FlowTableEntry>& entry) { Flows[entry->Key()] = entry; }
  // The entries the predicate selects (all without one), in list order.
  void AddFlows(const std::vector<std::shared_ptr<FlowTableEntry>>& entries, const FlowPredicate* predicate);

  // Replaces the state by the file's; tables are resolved (and made when
  // missing) on the switch. Throws "<path>: message N: <cause>"; a missing
  // file throws the system's open error, unwrapped.
  void Read(Switch& sw, const std::string& path);
  // Read of a bridge snapshot: the file must end with a trailer whose count
  // and checksum agree with the messages before it. Any other failure than
  // a missing file is ErrSnapshotCorrupt around its cause.
  void ReadSealed(Switch& sw, const std::string& path);
  // Replaces the file at path in one step (mode 0600); the new file is on
  // stable storage before it takes the name. On failure the previous file
  // stays whole and no temporary file is left. `sealed` adds the integrity
  // trailer of bridge snapshots.
  void Write(const std::string& path, bool sealed = false) const;
  // The bundle (ordered, not atomic) that brings a bridge in this state to
  // the target state, meters aside: port changes, group deletions, group
  // additions or changes, flow deletions, flow additions.
  controller::Bundle BuildBundleTo(const Snapshot& target) const;

  // The switch takes no meter modification inside a bundle, so meters are
  // changed around it: additions (ADD) and changes (MODIFY, never the
  // add-or-modify the switch refuses) before it, so that new flows find
  // their meters, and deletions after it, once no flow uses them.
  struct MeterDiff {
    std::vector<std::shared_ptr<quarnel::openflow15::MeterMod>> before;
    std::vector<std::shared_ptr<quarnel::openflow15::MeterMod>> after;
    bool empty() const { return before.empty() && after.empty(); }
  };
  MeterDiff MeterDiffTo(const Snapshot& target) const;

  void appendPortDiffTo(controller::Bundle& bundle, const Snapshot& target) const;
  void appendGroupDiffTo(controller::Bundle& bundle, const Snapshot& target) const;
  void appendFlowDiffTo(controller::Bundle& bundle, const Snapshot& target) const;

 private:
  // Files the messages of `data` into the snapshot; returns how many there
  // were, or throws what stopped the reading.
  int fill(Switch& sw, const std::string& path, std::vector<char>& data);
};

// A test of a bridge snapshot read for a replay, before anything is sent;
// it throws (ErrSnapshotCorrupt) to refuse the file.
using SnapshotCheck = std::function<void(const Snapshot&)>;

Snapshot NewSnapshot();

// The integrity trailer of a bridge snapshot: one OpenFlow 1.5 echo request
// (xid 0), so the file stays a plain sequence of OpenFlow messages that any
// OpenFlow reader walks. Its data: the mark "ofsnap\0\1", the number of
// messages before it (32 bits, big-endian), four zero bytes, and the SHA-256
// of every byte before it.
inline constexpr size_t kTrailerSize = 56;
// The trailer for `body` holding `count` messages.
std::string SnapshotTrailer(std::string_view body, uint32_t count);

// Calls visit with each message of the file (or the error that ended the
// reading, then stops); stops when visit returns false.
// The error is null for a message; an error keeps its own kind (a missing
// file is a PathError).
void readMessages(const std::string& path,
                  const std::function<bool(const quarnel::util::MessagePtr&, const errors::Error*)>& visit);

// A failed system call on a path, as the system reports it
// ("open <path>: No such file or directory"), with its errno.
class PathError : public errors::Error {
 public:
  PathError(std::string op, std::string path, int err);
  CORVANE_ERROR_CLONEABLE(PathError)
  std::string Op;
  std::string Path;
  int Errno;
};
// True when the error, or one it wraps, says that a file does not exist.
bool IsNotExist(const errors::Error& err);

}  // namespace corvane::adapter::ovs::vswitchd
