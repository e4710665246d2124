// The ethtool records as API messages (ethtool.proto). Kept apart so that only
// this file compiles generated code.
#include "ethtool.pb.h"
#include "pkg/ethtool/ethtool.h"
#include "pkg/ethtool/link_settings.h"

namespace corvane::ethtool {

::ethtool::Channels Channels::Proto() const {
  ::ethtool::Channels msg;
  msg.set_multi_queue(CombinedMax > 1);
  auto* max = msg.mutable_pre_set_max();  // both nested messages are always present
  max->set_rx(RxMax);
  max->set_tx(TxMax);
  max->set_other(OtherMax);
  max->set_combined(CombinedMax);
  auto* cur = msg.mutable_current();
  cur->set_rx(RxCount);
  cur->set_tx(TxCount);
  cur->set_other(OtherCount);
  cur->set_combined(CombinedCount);
  return msg;
}

::ethtool::DrvInfo DrvInfo::Proto() const {
  ::ethtool::DrvInfo msg;
  msg.set_driver(Driver);
  msg.set_version(Version);
  msg.set_fw_version(FwVersion);
  msg.set_bus_info(BusInfo);
  return msg;
}

::ethtool::LinkSettings LinkSettings::Proto() const {
  ::ethtool::LinkSettings msg;
  msg.set_autonegotiation(Autoneg);
  msg.set_speed(Speed);
  msg.set_duplex(duplexToString(Duplex));
  for (auto& name : CapabilitiesNames(SupportedLinkModes)) msg.add_supported_link_modes(std::move(name));
  return msg;
}

}  // namespace corvane::ethtool
