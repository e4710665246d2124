/*
 * Maps a Datalink's attributes to a keepalived instance record and back. Create hands the record
 * built by Instance to the keepalived adapter, and Delete hands it the instance name. Both report
 * adapter errors through fail under the object's create or delete error. Get reads the stored
 * configuration, then the runtime state, and copies both into the attributes. rollback runs Delete
 * once after a failed create or delete, and in_rollback_ makes any rollback reached again during
 * that Delete return at once.
 */
#include "internal/objects/vrrp/vrrp_entry_datalink.h"

#include "internal/adapter/keepalived/errors.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "internal/objects/objects.h"

namespace corvane::objects::vrrp {

namespace ka = adapter::keepalived;

log::Logger Datalink::log() const {
  return log::Default().With({{"vrrp_type", Type()},
                              {"instance", attrs_.InstanceName},
                              {"vrid", static_cast<int64_t>(attrs_.Vrid)},
                              {"priority", static_cast<int64_t>(attrs_.Priority)},
                              {"master_ip", attrs_.MasterIP.String()}});
}

ka::Instance Datalink::Instance() const {
  ka::Instance i;
  i.Name = attrs_.InstanceName;
  i.State = ka::State::kBackup;
  i.Interface = attrs_.InterfaceName;
  i.UseVMAC = ka::UseVMAC{attrs_.InstanceName, false, {}, true, ""};
  i.VMACXmitBase = true;
  i.TrackSrcIP = true;
  ka::Unicast u;
  u.Source = attrs_.SourceIP;
  for (const auto& p : attrs_.Peers) {
    // Empty peer entries are left out of the unicast list.
    if (!p.empty()) u.Peers.push_back(ka::UnicastPeer{p, std::nullopt, std::nullopt});
  }
  i.Unicast = std::move(u);
  i.VirtualRouterID = attrs_.Vrid;
  i.Priority = attrs_.Priority;
  // Adverts go out every half second; the instance starts as backup and preempts.
  i.AdvertInt = 0.5;
  i.Preempt = true;
  // A host address without a prefix length: keepalived reads it back as
  // the same host network, so an unchanged instance compares equal.
  ka::Address vip;
  // MasterMask is not written: only the address goes into the record.
  vip.IP = net::IPNet{attrs_.MasterIP.To16(), net::IPMask::CIDRMask(128, 128)};
  i.VirtualIPs = {vip};
  if (attrs_.notifyConfig) i.Notify = *attrs_.notifyConfig;
  return i;
}

void Datalink::Create(const context::Context& ctx, bool replace) {
  log().Info("Creating VRRP");
  ka::Instance inst = Instance();
  try {
    ka::CreateInstance(ctx, inst, replace);
  } catch (const errors::Error& e) {
    fail(ctx, ErrCreateVrrp(), e);
  }
  // State comes from the record after CreateInstance, not from keepalived's runtime dump as in
  // Get.
  attrs_.State = static_cast<uint8_t>(inst.State);
}

// The force flag is unused; deletion is by instance name alone.
void Datalink::Delete(const context::Context& ctx, bool) {
  log().Info("Deleting VRRP");
  try {
    ka::DeleteInstance(ctx, attrs_.InstanceName);
  } catch (const errors::Error& e) {
    fail(ctx, ErrDeleteVrrp(), e);
  }
}

void Datalink::Get(const context::Context& ctx) {
  log().Debug("Getting VRRP");
  auto failGet = [&](const errors::Error& e) {
    // A missing instance is reported as ErrObjectNotFound under the get error, so callers can test
    // for it instead of the keepalived error.
    if (errors::Is(e, ka::ErrInstanceNotFound())) fail(ctx, ErrGetVrrp(), objects::ErrObjectNotFound());
    fail(ctx, ErrGetVrrp(), e);
  };
  ka::Instance config;
  ka::InstanceRuntime runtime;
  try {
    config = ka::GetInstanceConfig(ctx, attrs_.InstanceName);
  } catch (const errors::Error& e) {
    failGet(e);
  }
  try {
    runtime = ka::GetInstanceRuntime(ctx, attrs_.InstanceName);
  } catch (const errors::Error& e) {
    failGet(e);
  }
  attrs_.State = static_cast<uint8_t>(runtime.State);
  // A field missing from the dump keeps its current value: an empty interface or no unicast block
  // leaves what the options set.
  if (!config.Interface.empty()) attrs_.InterfaceName = config.Interface;
  if (config.Unicast) {
    attrs_.SourceIP = config.Unicast->Source;
    attrs_.Peers.clear();
    for (const auto& p : config.Unicast->Peers) {
      if (!p.Address.empty()) attrs_.Peers.push_back(p.Address);
    }
  }
  // Only the low byte is kept; for example, a VirtualRouterID of 257 reads back as 1.
  attrs_.Vrid = static_cast<uint8_t>(config.VirtualRouterID & 0xff);
  attrs_.Priority = static_cast<uint8_t>(config.Priority & 0xff);
  if (!config.VirtualIPs.empty()) {
    // Only the first virtual address is taken, with the mask read back, not the mask given to
    // WithMasterAddress.
    attrs_.MasterIP = config.VirtualIPs.front().IP.ip;
    attrs_.MasterMask = config.VirtualIPs.front().IP.mask;
  }
  // The pointer is replaced by a fresh copy of the dumped notify settings, or cleared when the
  // dump has none.
  attrs_.notifyConfig = config.Notify ? std::make_shared<ka::NotifyConfig>(*config.Notify) : nullptr;
}

void Datalink::rollback(const context::Context& ctx, const errors::Error& err) {
  if (in_rollback_) return;
  // Only create and delete failures roll back; a get failure or any other error leaves the
  // instance alone.
  if (!errors::Is(err, ErrCreateVrrp()) && !errors::Is(err, ErrDeleteVrrp())) return;
  in_rollback_ = true;
  try {
    Delete(ctx, false);
  } catch (const errors::Error&) {
    // The rollback's own failure is dropped; nothing further is tried.
  }
  in_rollback_ = false;
}

}  // namespace corvane::objects::vrrp
