/*
 * Each option captures its argument by value in a closure that writes one attribute through
 * Entry::Attrs when New or Get applies it. Options run in the order given, so a later one for the
 * same attribute overwrites an earlier one.
 */
#include "internal/objects/vrrp/vrrp_options.h"

namespace corvane::objects::vrrp {

Option WithPriority(uint8_t priority) {
  return [priority](Entry& e) { e.Attrs().Priority = priority; };
}
Option WithSourceAddress(const net::IPNet& source) {
  return [source](Entry& e) { e.Attrs().SourceIP = source.ip; };
}
Option WithMasterAddress(const net::IP& master, const net::IPMask& mask) {
  return [master, mask](Entry& e) {
    e.Attrs().MasterIP = master;
    e.Attrs().MasterMask = mask;
  };
}
Option WithInterfaceName(std::string name) {
  return [name = std::move(name)](Entry& e) { e.Attrs().InterfaceName = name; };
}
Option WithInstanceName(std::string name) {
  return [name = std::move(name)](Entry& e) { e.Attrs().InstanceName = name; };
}
Option WithPeers(std::vector<net::IP> peers) {
  return [peers = std::move(peers)](Entry& e) { e.Attrs().Peers = peers; };
}
// The pointer itself is stored, so the caller and the object share one NotifyConfig.
Option WithNotifyConfig(std::shared_ptr<adapter::keepalived::NotifyConfig> notify) {
  return [notify = std::move(notify)](Entry& e) { e.Attrs().notifyConfig = notify; };
}

}  // namespace corvane::objects::vrrp
