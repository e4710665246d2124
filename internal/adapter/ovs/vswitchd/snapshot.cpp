/*
 * Captures a bridge's ports, groups, meters and flows as records, writes them to a file as one
 * OpenFlow message per record, reads them back, and turns the difference between two captures into
 * the messages that move the switch from one to the other. Write builds the whole file in memory,
 * can seal it with a trailing echo request that holds a mark, the message count and a SHA-256 of
 * the bytes before it, and puts it in place through a synced temporary file. ReadSealed checks
 * that trailer before fill decodes the body. OfpReplace reads and checks the file before it dumps
 * the switch or sends anything.
 */
#include "internal/adapter/ovs/vswitchd/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <filesystem>
#include <istream>
#include <random>
#include <streambuf>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/port.h"

namespace corvane::adapter::ovs::vswitchd {

namespace ovserr = ovs::errors;
using quarnel::util::MessagePtr;

// The message reads "op path: system text", for example "open /x: No such file or directory";
// Errno keeps the raw code for IsNotExist.
PathError::PathError(std::string op, std::string path, int err)
    : errors::Error(fmt::format("{} {}: {}", op, path, std::strerror(err))),
      Op(std::move(op)),
      Path(std::move(path)),
      Errno(err) {}

// True only for a PathError whose code is ENOENT; any other error, including a wrapped snapshot
// corruption, gives false.
bool IsNotExist(const errors::Error& err) {
  const auto* p = corvane::errors::As<PathError>(err);
  return p != nullptr && p->Errno == ENOENT;
}

Snapshot NewSnapshot() { return Snapshot{}; }

// fill calls this first, so a reused Snapshot holds only what the file it reads contains.
void Snapshot::reset() {
  Ports.clear();
  Groups.clear();
  Meters.clear();
  Flows.clear();
}

void Snapshot::AddPorts(const std::vector<PortPtr>& ports) {
  for (const auto& p : ports) AddPort(p);
}
void Snapshot::AddGroups(const std::vector<GroupPtr>& groups) {
  for (const auto& g : groups) AddGroup(g);
}
void Snapshot::AddMeters(const std::vector<MeterPtr>& meters) {
  for (const auto& m : meters) AddMeter(m);
}
// A null predicate keeps every entry; otherwise only the entries it accepts are added.
void Snapshot::AddFlows(const std::vector<std::shared_ptr<FlowTableEntry>>& entries, const FlowPredicate* predicate) {
  for (const auto& e : entries) {
    if (predicate == nullptr || (*predicate)(*e)) AddFlow(e);
  }
}

// ---- reading ----

namespace {

// Lets an istream read the vector's bytes in place, without copying; the vector must outlive the
// stream and must not be resized while it is read.
class FileBuf : public std::streambuf {
 public:
  explicit FileBuf(std::vector<char>& data) { setg(data.data(), data.data(), data.data() + data.size()); }
};

// Reserves the size fstat reports, then reads 64 KiB chunks until read returns 0, retrying on
// EINTR; on a read error it closes the descriptor before throwing, keeping errno from before the
// close.
std::vector<char> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PathError("open", path, errno);
  std::vector<char> data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw PathError("read", path, err);
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  ::close(fd);
  return data;
}

}  // namespace

namespace {

// The messages of a file's contents, as readMessages hands them on.
void eachMessage(const std::string& path, std::vector<char>& data,
                 const std::function<bool(const MessagePtr&, const errors::Error*)>& visit) {
  // index counts messages for error text. A decode error is passed to the visitor once, with a
  // null message and the path and index added, and ends the walk.
  FileBuf buf(data);
  std::istream in(&buf);
  for (int index = 0;; ++index) {
    MessagePtr message;
    try {
      message = controller::ReadMessage(in);
    } catch (const errors::Error& e) {
      auto err = errors::Errorf("{}: message {}: {}", path, index, e);
      visit(nullptr, &err);
      return;
    }
    if (!message) return;  // the end, at a message boundary
    if (!visit(message, nullptr)) return;
  }
}

// The eight bytes ReadSealed compares byte for byte at offset 8 of the trailer.
constexpr uint8_t kTrailerMark[8] = {'o', 'f', 's', 'n', 'a', 'p', 0, 1};
// The digest follows the 8-byte header, the 8-byte mark, the 4-byte count at 16 and four zero
// bytes at 20.
constexpr size_t kTrailerDigestAt = 24;

// Throws if EVP_Digest fails or returns a digest that is not 32 bytes long.
std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    throw errors::New("sha256 of the snapshot failed");
  }
  return out;
}

// Big-endian read of four bytes: the bytes 00 00 01 02 give 258.
uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

}  // namespace

// Shaped as a complete OpenFlow 1.5 echo request whose length field is kTrailerSize, so a reader
// that walks message by message steps over it. The count and digest cover only the body before it.
std::string SnapshotTrailer(std::string_view body, uint32_t count) {
  std::string t(kTrailerSize, '\0');
  t[0] = char(6);                       // OpenFlow 1.5
  t[1] = char(of::kTypeEchoRequest);    // a message every reader knows
  t[2] = char(kTrailerSize >> 8);
  t[3] = char(kTrailerSize & 0xff);     // xid 4..7 stays 0
  std::memcpy(&t[8], kTrailerMark, sizeof kTrailerMark);
  // Count in big-endian order: i = 0 takes the top byte, so 21 messages give 00 00 00 15.
  for (int i = 0; i < 4; ++i) t[16 + i] = char(count >> (24 - 8 * i));
  auto digest = sha256(body);
  std::memcpy(&t[kTrailerDigestAt], digest.data(), digest.size());
  return t;
}

// Open and read failures reach the visitor as the PathError itself, with no path or index added;
// decode failures come through eachMessage.
void readMessages(const std::string& path,
                  const std::function<bool(const MessagePtr&, const errors::Error*)>& visit) {
  std::vector<char> data;
  try {
    data = readWhole(path);
  } catch (const errors::Error& e) {
    visit(nullptr, &e);  // as the system reports it, unwrapped
    return;
  }
  eachMessage(path, data, visit);
}

// Returns how many messages it decoded: index starts at -1 and rises once for each message, so
// three messages leave 2 and return 3. The visitor stops the walk at the first failure, and the
// failure is raised once eachMessage has returned.
int Snapshot::fill(Switch& sw, const std::string& path, std::vector<char>& data) {
  reset();
  ::corvane::errors::ErrorPtr failure;
  int index = -1;
  eachMessage(path, data, [&](const MessagePtr& message, const errors::Error* err) {
    if (err) {
      failure = err->Clone();
      return false;
    }
    ++index;
    try {
      if (const auto* mm = dynamic_cast<const of::MeterMod*>(message.get())) {
        // A snapshot holds state, so delete commands cannot become records.
        if (mm->Command == kMeterCommandDelete) throw errors::New("cannot decode meter delete into snapshot state");
        auto meter = NewMeter(mm->MeterId);
        meter->applyMeterMod(*mm);
        AddMeter(meter);
      } else if (const auto* pm = dynamic_cast<const of::PortMod*>(message.get())) {
        auto port = std::make_shared<Port>();
        port->applyPortMod(*pm);
        AddPort(port);
      } else if (const auto* gm = dynamic_cast<const of::GroupMod*>(message.get())) {
        if (gm->Command == kGroupCommandDelete) throw errors::New("cannot decode group delete into snapshot state");
        auto group = NewGroup();
        group->applyGroupMod(*gm);
        AddGroup(group);
      } else if (const auto* fm = dynamic_cast<const of::FlowMod*>(message.get())) {
        // Table number 255 stands for all tables in OpenFlow, so it cannot place an entry in one
        // table.
        if (fm->TableId == 0xff) {
          throw errors::Errorf("{}: message {}: flow modification for table 255 (all tables) names no table",
                               path, index);
        }
        std::shared_ptr<Table> table;
        try {
          table = sw.GetTable(fm->TableId);
        } catch (const errors::Error& e) {
          // Only a missing table is handled here, by making an unnamed one on the bridge; any
          // other lookup error stops the read.
          if (!errors::Is(e, ovserr::ErrTableNotFound())) throw;
          table = sw.NewTable(fm->TableId, "");
        }
        auto entry = std::make_shared<FlowTableEntry>();
        entry->SetTable(table.get());
        entry->applyFlowMod(*fm);
        AddFlow(entry);
      } else {
        throw errors::Errorf("{}: unsupported OpenFlow message type {} in binary file", path,
                             controller::TypeName(message.get()));
      }
    } catch (const errors::Error& e) {
      failure = e.Clone();
      return false;
    }
    return true;
  });
  // The cloned error is raised here with its own type, so callers can still match it with
  // errors::Is.
  if (failure) failure->Raise();
  return index + 1;
}

// No trailer check: every byte of the file must decode as a message.
void Snapshot::Read(Switch& sw, const std::string& path) {
  std::vector<char> data = readWhole(path);
  fill(sw, path, data);
}

// Checks in this order: size, trailer header and mark, digest of the body, then decoding, then the
// message count. Each corruption is ErrSnapshotCorrupt wrapped around "path: reason"; a zero-byte
// file gives "empty file" and a file shorter than a trailer gives "no integrity trailer".
void Snapshot::ReadSealed(Switch& sw, const std::string& path) {
  std::vector<char> data = readWhole(path);  // a missing file stays a PathError
  auto corrupt = [&](const std::string& why) {
    return errors::Wrap(ovserr::ErrSnapshotCorrupt(), errors::Error(fmt::format("{}: {}", path, why)));
  };
  if (data.size() < kTrailerSize) throw corrupt(data.empty() ? "empty file" : "no integrity trailer");
  const char* t = data.data() + data.size() - kTrailerSize;
  const std::string_view body(data.data(), data.size() - kTrailerSize);
  // The first four bytes must read version 6, echo request type and the trailer's own length; a
  // cut file puts other bytes in this window and fails here.
  if (uint8_t(t[0]) != 6 || uint8_t(t[1]) != of::kTypeEchoRequest || be32(t) != (6u << 24 | uint32_t(of::kTypeEchoRequest) << 16 | kTrailerSize) ||
      std::memcmp(t + 8, kTrailerMark, sizeof kTrailerMark) != 0) {
    throw corrupt("no integrity trailer");
  }
  const uint32_t count = be32(t + 16);
  auto digest = sha256(body);
  if (std::memcmp(t + kTrailerDigestAt, digest.data(), digest.size()) != 0) throw corrupt("checksum mismatch");
  // Drops the trailer so fill decodes only the body; the count it returns therefore leaves the
  // trailer out, as Write counts.
  data.resize(body.size());
  int read = 0;
  try {
    read = fill(sw, path, data);
  } catch (const errors::Error& e) {
    // A body that passes the digest but does not decode also counts as a corrupt snapshot.
    throw errors::Wrap(ovserr::ErrSnapshotCorrupt(), e);
  }
  if (uint32_t(read) != count) {
    throw corrupt(fmt::format("trailer counts {} messages, the file holds {}", count, read));
  }
}


// ---- writing ----

namespace {

// Loops until every byte is written, because write may take only part of the buffer; EINTR retries
// the same offset.
void writeAll(int fd, const std::string& name, const quarnel::util::Bytes& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PathError("write", name, errno);
    }
    off += size_t(n);
  }
}

// Appends the message's wire form with xid 0 to the file's contents.
void appendMessage(quarnel::util::Bytes& out, quarnel::util::Message& message, quarnel::common::Header& header) {
  // The header passed is the message's own, so clearing it here puts xid 0 into the marshalled
  // bytes.
  header.Xid = 0;
  quarnel::util::Bytes bytes;
  try {
    bytes = message.MarshalBinary();
  } catch (const errors::Error& e) {
    throw errors::Errorf("marshalling message: {}", e);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Syncing the directory makes the rename itself durable, not only the file's contents.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw PathError("open", dir, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw PathError("sync", dir, err);
}

// Makes the directory and its missing parents with mode 0755.
void mkdirAll(const std::filesystem::path& dir) {
  // An existing path that is not a directory fails with ENOTDIR. Parents are made before the
  // child, and EEXIST from a concurrent mkdir counts as success.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw PathError("mkdir", dir.string(), ENOTDIR);
    return;
  }
  // For the root the parent path equals the path itself, which ends the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) mkdirAll(dir.parent_path());
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw PathError("mkdir", dir.string(), errno);
  ::chmod(dir.c_str(), 0755);  // whatever the umask
}

// A first guess at a flow modification's size, so that the file's buffer
// rarely grows while it is filled.
constexpr size_t kSnapshotBytesPerFlow = 128;

// Sixteen hex digits from a per-thread generator seeded once from random_device.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

// Records go out as ports, groups, meters, then flows, each kind sorted, so a reader taking the
// messages in file order meets every group and meter before any flow.
void Snapshot::Write(const std::string& path, bool sealed) const {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  mkdirAll(dir);

  std::string tmp;
  int fd = -1;
  // Opening with O_EXCL refuses a name that already exists; on EEXIST a new suffix is tried, and
  // the 18th failure in a row throws.
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = (dir / (target.filename().string() + ".tmp-" + randomSuffix())).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 16)) throw PathError("open", tmp, errno);
  }
  bool renamed = false;
  // Holds references, so it sees fd set to -1 after the explicit close and renamed set after the
  // rename. On every early exit it closes the descriptor and removes the temporary file.
  struct Cleanup {
    int& fd;
    const std::string& tmp;
    bool& renamed;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!renamed) ::unlink(tmp.c_str());
    }
  } cleanup{fd, tmp, renamed};

  // The whole file is made in memory and written at once: a bridge holds
  // tens of thousands of flows, and one system call per message cost more
  // than encoding them.
  quarnel::util::Bytes contents;
  // One extra slot, so an empty snapshot still reserves a little room.
  contents.reserve(kSnapshotBytesPerFlow * (Flows.size() + 1));
  SortedPortEntries(Ports)([&](uint32_t, const PortPtr& p) {
    auto m = p->genPortModMessage();
    appendMessage(contents, *m, m->Header);
    return true;
  });
  SortedGroupEntries(Groups)([&](uint32_t, const GroupPtr& g) {
    auto m = g->genGroupModMessage(kGroupCommandAddOrModify);
    appendMessage(contents, *m, m->Header);
    return true;
  });
  SortedMeterEntries(Meters)([&](uint32_t, const MeterPtr& mt) {
    auto m = mt->genMeterModMessage(kMeterCommandAddOrModify);
    appendMessage(contents, *m, m->Header);
    return true;
  });
  SortedFlowEntries(Flows, [&](const std::string&, const std::shared_ptr<FlowTableEntry>& e) {
    // Every flow is written as a plain add.
    auto m = e->genFlowModMessage(of::kFlowModAdd);
    appendMessage(contents, *m, m->Header);
    return true;
  });
  if (sealed) {
    // One message per record, so the count matches what fill returns for the body.
    const size_t count = Ports.size() + Groups.size() + Meters.size() + Flows.size();
    const std::string trailer = SnapshotTrailer(
        std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()), uint32_t(count));
    contents.insert(contents.end(), trailer.begin(), trailer.end());
  }
  writeAll(fd, tmp, contents);
  // On stable storage before it takes the name: after a crash the path
  // holds the old file or the whole new one, never an empty or cut one.
  if (::fsync(fd) != 0) throw PathError("sync", tmp, errno);
  // Closed explicitly so a close error is reported; fd is set to -1 so Cleanup does not close it a
  // second time.
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) throw PathError("close", tmp, errno);
  // The rename swaps the new file in under the target name in a single step; after it, Cleanup
  // must not remove the temporary name.
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw PathError("rename", tmp, errno);
  renamed = true;
  syncDir(dir.string());
}

// ---- difference ----

controller::Bundle Snapshot::BuildBundleTo(const Snapshot& target) const {
  // Ordered bundle: port changes, then group deletes and group adds or modifies, then flow deletes
  // and flow adds. Meters stay out of it and come from MeterDiffTo.
  auto bundle = controller::NewBundle();
  bundle.EnableOrdered();
  appendPortDiffTo(bundle, target);
  appendGroupDiffTo(bundle, target);
  appendFlowDiffTo(bundle, target);
  return bundle;
}

void Snapshot::appendPortDiffTo(controller::Bundle& bundle, const Snapshot& target) const {
  // Only ports listed in both snapshots are compared; a port on only one side produces no message.
  SortedPortEntries(target.Ports)([&](uint32_t, const PortPtr& want) {
    auto it = Ports.find(want->ID());
    if (it == Ports.end()) return true;
    // The switch refuses another hardware address than the port's own.
    auto copy = std::make_shared<Port>(*want);
    // The current hardware address is copied in, so a difference in address alone produces no
    // message.
    copy->SetHardwareAddr(it->second->HardwareAddr());
    if (!copy->Equals(it->second.get())) bundle.AddPort(copy->genPortModMessage());
    return true;
  });
}

void Snapshot::appendGroupDiffTo(controller::Bundle& bundle, const Snapshot& target) const {
  // Groups missing from the target are deleted with all their buckets before any add. For example,
  // current {1, 4} and target {1 changed} give a delete of 4, then an add-or-modify of 1.
  SortedGroupEntries(Groups)([&](uint32_t, const GroupPtr& have) {
    if (!target.Groups.count(have->ID())) {
      auto mod = of::NewGroupMod();
      mod->Command = kGroupCommandDelete;
      mod->GroupId = have->ID();
      mod->CommandBucketId = kGroupBucketAll;
      bundle.AddGroup(mod);
    }
    return true;
  });
  SortedGroupEntries(target.Groups)([&](uint32_t, const GroupPtr& want) {
    auto it = Groups.find(want->ID());
    if (it == Groups.end() || !want->Equals(it->second.get())) {
      bundle.AddGroup(want->genGroupModMessage(kGroupCommandAddOrModify));
    }
    return true;
  });
}

// before holds adds and modifies, after holds deletes. ofpReplace sends before ahead of the bundle
// and after behind it, so flows in the bundle find the target's meters, and a meter goes only
// after the bundle has run.
Snapshot::MeterDiff Snapshot::MeterDiffTo(const Snapshot& target) const {
  MeterDiff diff;
  SortedMeterEntries(target.Meters)([&](uint32_t, const MeterPtr& want) {
    auto it = Meters.find(want->ID());
    if (it == Meters.end()) {
      diff.before.push_back(want->genMeterModMessage(kMeterCommandAdd));
    } else if (!want->Equals(it->second.get())) {
      diff.before.push_back(want->genMeterModMessage(kMeterCommandModify));
    }
    return true;
  });
  SortedMeterEntries(Meters)([&](uint32_t, const MeterPtr& have) {
    if (!target.Meters.count(have->ID())) {
      auto mod = of::NewMeterMod();
      mod->Command = kMeterCommandDelete;
      mod->MeterId = have->ID();
      diff.after.push_back(mod);
    }
    return true;
  });
  return diff;
}

void Snapshot::appendFlowDiffTo(controller::Bundle& bundle, const Snapshot& target) const {
  // Flows are matched by key. Keys missing from the target get a strict delete, and new or changed
  // keys get an add: current {A, B} and target {B changed, C} give a delete of A and adds of B and
  // C.
  SortedFlowEntries(Flows, [&](const std::string& key, const std::shared_ptr<FlowTableEntry>& have) {
    if (!target.Flows.count(key)) bundle.AddFlow(have->genFlowModMessage(of::kFlowModDeleteStrict));
    return true;
  });
  SortedFlowEntries(target.Flows, [&](const std::string& key, const std::shared_ptr<FlowTableEntry>& want) {
    auto it = Flows.find(key);
    if (it == Flows.end() || !want->Equals(it->second.get())) bundle.AddFlow(want->genFlowModMessage(of::kFlowModAdd));
    return true;
  });
}

// ---- session operations ----

Snapshot Session::dumpSnapshot(const context::Context& ctx) {
  // dumps ports, every group, every meter, and the flows that an empty template matches.
  Snapshot s;
  s.AddPorts(dumpPorts(ctx));
  s.AddGroups(dumpGroups(ctx, kGroupAll));
  s.AddMeters(dumpMeters(ctx, kMeterAll));
  for (auto& e : dumpFlows(ctx, FlowTableEntry{})) s.AddFlow(e);
  return s;
}

void Session::SaveSnapshot(const context::Context& ctx, const std::string& path) {
  frame("Saving openflow snapshot", [&] { dumpSnapshot(ctx).Write(path, /*sealed=*/true); });
}

// The file is read and checked before the switch is dumped, so a missing, cut or altered file
// sends nothing. check may throw to refuse the target. Reading can add unnamed tables to the
// bridge for the file's flows.
void Session::ofpReplace(const context::Context& ctx, const std::string& path, const SnapshotCheck* check) {
  Snapshot target;
  target.ReadSealed(*sw_, path);
  if (check != nullptr) (*check)(target);
  auto current = dumpSnapshot(ctx);
  auto bundle = current.BuildBundleTo(target);
  auto meters = current.MeterDiffTo(target);
  // An empty bundle with no meter changes means the switch already matches the file; nothing is
  // sent.
  if (bundle.IsEmpty() && meters.empty()) throw ovserr::ErrNothingToReplace();
  for (const auto& mod : meters.before) ctrl_->Transact(ctx, mod);
  if (!bundle.IsEmpty()) ctrl_->BundleTransact(ctx, bundle);
  for (const auto& mod : meters.after) ctrl_->Transact(ctx, mod);
}

void Session::OfpReplace(const context::Context& ctx, const std::string& path, const SnapshotCheck* check) {
  // The nothing-to-replace case is logged as "Nothing to replace" instead of as a failure, and the
  // error is still rethrown to the caller.
  frame("Applying openflow snapshot", [&] { ofpReplace(ctx, path, check); }, Quiet::kNothingToReplace);
}

}  // namespace corvane::adapter::ovs::vswitchd
