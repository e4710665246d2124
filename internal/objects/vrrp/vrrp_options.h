// The options of the VRRP factories; each sets one attribute and so acts
// on every kind. No option sets the VRID.
#pragma once

#include <functional>

#include "internal/objects/vrrp/vrrp_types.h"

namespace corvane::objects::vrrp {

using Option = std::function<void(Entry&)>;

Option WithPriority(uint8_t priority);
Option WithSourceAddress(const net::IPNet& source);  // the address only
Option WithMasterAddress(const net::IP& master, const net::IPMask& mask);
Option WithInterfaceName(std::string name);
Option WithInstanceName(std::string name);
Option WithPeers(std::vector<net::IP> peers);
// Nothing clears the notify scripts.
Option WithNotifyConfig(std::shared_ptr<adapter::keepalived::NotifyConfig> notify);

}  // namespace corvane::objects::vrrp
