#include "fuzz/ovsdb/feed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/adapter/ovs/ovsdb/connection.h"

namespace corvane::adapter::ovs::ovsdb {

namespace {

// The index shape of the real schema for the tables looked up by name.
const char* const kSchema = R"({"name":"Open_vSwitch","tables":{
  "Bridge":{"indexes":[["name"]],"columns":{"name":{"type":"string","mutable":false}}},
  "Port":{"indexes":[["name"]],"columns":{"name":{"type":"string","mutable":false}}},
  "Interface":{"indexes":[["name"]],"columns":{"name":{"type":"string","mutable":false}}},
  "Flow_Table":{"indexes":[["name","external_ids"]],"columns":{}}}})";

Connection& Shared() {
  static Connection* conn = [] {
    ConnectionOptions options;
    options.request_timeout = std::chrono::milliseconds(0);  // a full socket ends the input at once
    auto* c = new Connection(models::FullDatabaseModel(), options);
    return c;
  }();
  return *conn;
}

}  // namespace

void ConnectionFuzzer::Feed(const uint8_t* data, size_t size) {
  if (size == 0) return;
  Connection& c = Shared();
  {
    std::lock_guard lock(c.state_mu_);
    c.monitors_ = MonitoredTables();
  }
  static const bool schema_set = [&] {
    c.SetSchema(Json::parse(kSchema));
    return true;
  }();
  (void)schema_set;
  c.stream_ = MessageStream(size_t{1} << 20);
  c.remonitor_ = false;
  {
    std::lock_guard lock(c.cache_mu_);
    c.cache_.clear();
    for (auto& [table, indexes] : c.indexes_) {
      for (auto& index : indexes) index.rows.clear();
    }
  }
  // Two requests wait for replies: a monitor (its result replaces the
  // cache) and a plain one.
  c.FailPending(ErrNotConnected());
  c.Expect(1, [&c](const Json& result) { c.ApplyUpdates(result, true); });
  c.Expect(2, nullptr);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
  // The first byte picks how the rest is split into reads.
  size_t step = data[0] < 128 ? size_t{1} + data[0] % 32 : size;
  try {
    for (size_t off = 1; off < size; off += step) {
      c.Receive(fds[0], reinterpret_cast<const char*>(data) + off, std::min(step, size - off));
      char sink[4096];
      while (::read(fds[1], sink, sizeof sink) > 0) {
      }
    }
  } catch (const errors::Error&) {
    // A protocol error or a failed echo answer: the connection would end.
  }
  ::close(fds[0]);
  ::close(fds[1]);
  // Lookups walk the cache and the indexes the input built.
  for (const char* name : {"br0", "p0", ""}) {
    models::Bridge b;
    b.SetName(name);
    models::Port p;
    p.SetName(name);
    for (models::Model* m : {static_cast<models::Model*>(&b), static_cast<models::Model*>(&p)}) {
      try {
        c.Lookup(*m);
      } catch (const errors::Error&) {
      }
    }
  }
  c.List("Interface", nullptr);
}

}  // namespace corvane::adapter::ovs::ovsdb
