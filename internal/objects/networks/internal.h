// What the package's sources share and nobody else needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/objects/networks/network.h"
#include "pkg/context/context.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects::networks {

// Throws when the switch database is not in step with the server, so that
// an empty answer cannot be told from an outage.
void requireAnswer(const context::Context& ctx);

// Writes the "mtu" key of a bridge's external_ids and nothing else. The
// row is read again by name: a bridge object that was created rather than
// read back holds a fresh row model (with a new hardware address) that
// must not be written over the stored one.
void SetBridgeMTUKey(const context::Context& ctx, const std::string& bridge, uint16_t mtu);

// Sets the MTU of a network's virtual machine interfaces through the seam
// the libvirt package fills in; nothing without such interfaces, an error
// when there are some and the seam is unset.
struct NetworkAttrs;
void SetVMInterfacesMTU(const context::Context& ctx, const NetworkAttrs& attrs, uint16_t mtu);

// Creates a bridge, then each of its ports (create, attach, enable), then
// each of the network's own ports (create, enable); a failure comes back as
// it is and ends the sequence.
void CreateBridgeAndPorts(const context::Context& ctx, objects::Switch& sw,
                          const std::map<uuid::UUID, std::shared_ptr<objects::Interface>>& own, bool recovery);

// Runs the steps of a delete: a failing step ends the delete with the
// delete failure around its error, unless the delete is forced, when the
// failure is passed over and the next step runs.
class DeleteSteps {
 public:
  explicit DeleteSteps(bool force) : force_(force) {}
  template <typename Fn>
  void operator()(Fn&& step) const {
    try {
      step();
    } catch (const errors::Error& e) {
      if (!force_) failDelete(e);
    }
  }

 private:
  bool force_;
};

// The datalink network with that id, read back; none when it cannot be.
// Within a listing (List, ListAll) each datalink is read once and shared by
// the listing's networks, however many overlay networks hang on it.
class Datalink;
std::shared_ptr<Datalink> ReadDatalink(const context::Context& ctx, const uuid::UUID& id);

}  // namespace corvane::objects::networks
