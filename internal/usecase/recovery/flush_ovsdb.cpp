/*
 * Fills a FlushResolved from the switch database. OvsdbFlushSource reads bridges, ports, QoS rows,
 * mirrors and log-export rows through the client it is given. SwitchFlushSource obtains the
 * process-wide client, holds it for reading, runs OvsdbFlushSource on its database and then adds
 * the virtual routers. Failures while listing bridges or libvirt ports are not caught and fail the
 * resolve; QoS, mirror and collector failures are only logged and leave those lists empty.
 */
#include "internal/usecase/recovery/flush_ovsdb.h"

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/usecase/recovery/flush_routers.h"

namespace corvane::usecase::recovery {

namespace ovsdb = adapter::ovs::ovsdb;

namespace {

// A missing map and a missing key both give nullopt, so an untagged row reads like one without the
// key.
std::optional<std::string> Key(const ovsdb::models::Map<std::string, std::string>& m, const std::string& key) {
  if (!m) return std::nullopt;
  auto it = m->find(key);
  if (it == m->end()) return std::nullopt;
  return it->second;
}

// Policies of the engine's own making: the predefined ones stay.
template <typename Q>
std::vector<std::string> Policies(const std::vector<Q>& rows) {
  std::vector<std::string> out;
  for (const auto& q : rows) {
    // Only linux-htb rows whose other_config default is not "true" are kept; for example, a row
    // with default=false or with no default key is deleted.
    if (q.GetType() != "linux-htb") continue;
    if (Key(q.GetOtherConfig(), "default") == std::optional<std::string>("true")) continue;
    out.push_back(q.GetUUID());
  }
  return out;
}

}  // namespace

void OvsdbFlushSource::Resolve(const context::Context& ctx, const log::Logger& log, FlushResolved& found) {
  for (const auto& bridge : client_.ListBridges(ctx)) {
    auto network = Key(bridge.GetExternalIDs(), "network");
    auto overlay = Key(bridge.GetExternalIDs(), "overlay");
    // Only bridges tagged with both network and overlay count, and the overlay name keys the
    // networks map.
    if (!network || !overlay) continue;
    found.networks[*overlay].push_back(*network);
    // Ports are read only on storage bridges.
    if (*overlay != "storage" || !bridge.GetPorts()) continue;
    std::vector<std::string> ifaces;
    try {
      for (const auto& uuid : *bridge.GetPorts()) {
        ovsdb::Port port;
        port.SetUUID(uuid);
        client_.GetPort(ctx, port);
        auto type = Key(port.GetExternalIDs(), "type");
        // A port typed as anything but patch is a storage interface; untagged ports and patch
        // ports are skipped.
        if (type && *type != "patch") ifaces.push_back(port.GetUUID());
      }
    } catch (const errors::Error&) {
      continue;  // this bridge's ports cannot be read: none of them is taken
    }
    // A bridge's ports are added only after all of them were read, so a bridge that fails partway
    // adds none.
    found.ifacesStorage.insert(found.ifacesStorage.end(), ifaces.begin(), ifaces.end());
  }

  // Matches every port whose external_ids carry type=libvirt; this search is not guarded, so its
  // failure ends the resolve.
  ovsdb::Port pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", "libvirt"}});
  for (const auto& port : client_.FindPort(ctx, pattern)) found.ifacesLibvirt.push_back(port.GetUUID());

  try {
    found.qosEgress = Policies(client_.ListQoS(ctx));
  } catch (const errors::Error& e) {
    log.Warn("Failed to resolve egress QoS for flush", {{"error", e.Message()}});
  }
  try {
    found.qosIngress = Policies(client_.ListQoSIngress(ctx));
  } catch (const errors::Error& e) {
    log.Warn("Failed to resolve ingress QoS for flush", {{"error", e.Message()}});
  }
  try {
    for (const auto& mirror : client_.ListMirror(ctx)) {
      auto type = Key(mirror.GetExternalIDs(), "type");
      if (type && (*type == "span" || *type == "rspan" || *type == "erspan")) {
        found.mirrors[*type].push_back(mirror.GetUUID());
      }
    }
  } catch (const errors::Error& e) {
    log.Warn("Failed to resolve mirrors for flush", {{"error", e.Message()}});
  }
  try {
    for (const auto& row : client_.ListLogTimestampExport(ctx)) found.collectors.push_back(row.GetUUID());
  } catch (const errors::Error& e) {
    log.Warn("Failed to resolve logging collectors for flush", {{"error", e.Message()}});
  }
  // Virtual routers are not in the database: SwitchFlushSource reads them
  // from their own configuration.
}

void SwitchFlushSource::Resolve(const context::Context& ctx, const log::Logger& log, FlushResolved& found) {
  std::shared_ptr<adapter::ovs::Client> client;
  try {
    client = adapter::ovs::GetClient(ctx);
  } catch (const errors::Error& e) {
    // An uninitialized client becomes ErrNoFlushSource, and every other error passes through.
    if (errors::Is(e, adapter::ovs::errors::ErrClientNotInitialized())) throw ErrNoFlushSource();
    throw;
  }
  // The hold lasts until Resolve returns, so it covers both the database read and the router
  // listing.
  adapter::ovs::ReadHold hold(*client);
  OvsdbFlushSource(client->DB()).Resolve(client->NewContext(ctx), log, found);
  // Routers are read from the settings tree, not through the switch client.
  found.routers = ResolveRouters(ctx, routers_);
}

}  // namespace corvane::usecase::recovery
