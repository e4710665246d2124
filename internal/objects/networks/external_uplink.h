// What the network use cases need of an external network's uplink (its
// device or bond interface object). The interface kinds do not know the
// network package, so the two kinds are taken as they are and seen through
// this interface.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/interfaces/vlan.h"
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

inline constexpr std::string_view kErrNotExternalUplink =
    "uplink interface does not implement ExternalUplink interface";

class ExternalUplink {
 public:
  virtual ~ExternalUplink() = default;
  virtual void AddVids(const std::vector<Uint12>& vids) = 0;
  virtual void DelVids(const std::vector<Uint12>& vids) = 0;
  virtual void DisableDPDK() = 0;
  virtual void EnableDPDK() = 0;
  virtual const interfaces::VlanAttrs& GetVlan() const = 0;
  virtual std::vector<adapter::ovs::ovsdb::Interface> OvsInterface() const = 0;
  virtual adapter::ovs::ovsdb::Port OvsPort() const = 0;
  virtual void SetVlan(const interfaces::VlanAttrs& vlan) = 0;
  virtual void UpdateVlans(const Ctx& ctx) = 0;
  // The device or bond object itself.
  virtual std::shared_ptr<objects::Interface> Uplink() const = 0;
};

// The uplink seen as an ExternalUplink: a device or a bond; anything else
// (none included) fails with kErrNotExternalUplink.
std::shared_ptr<ExternalUplink> AsExternalUplink(const std::shared_ptr<objects::Interface>& uplink);

}  // namespace corvane::objects::networks
