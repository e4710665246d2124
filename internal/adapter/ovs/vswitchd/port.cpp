/*
 * Implements the port record: equality, conversion to a PortMod, filling from a PortMod or a port
 * description, and decoding the port name. Session operations fetch port descriptions with a
 * multipart request and send single port modifications. applyPortMod leaves the name and state
 * untouched. applyDesc replaces the mask with kPortDescMask and drops the properties.
 */
#include "internal/adapter/ovs/vswitchd/port.h"

#include <algorithm>

#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/multipart.h"

namespace corvane::adapter::ovs::vswitchd {

// Name and state are not compared; properties are compared pairwise in order.
bool Port::Equals(const Port* other) const {
  if (other == nullptr) return false;
  if (id_ != other->id_ || config_ != other->config_ || mask_ != other->mask_) return false;
  if (hwaddr_ != other->hwaddr_) return false;
  if (mod_properties_.size() != other->mod_properties_.size()) return false;
  for (size_t i = 0; i < mod_properties_.size(); ++i) {
    if (!controller::EqualMessage(mod_properties_[i], other->mod_properties_[i])) return false;
  }
  return true;
}

std::shared_ptr<of::PortMod> Port::genPortModMessage() const {
  auto mod = of::NewPortMod(id_);
  // Copies no more than the wire field holds; if hwaddr_ is shorter, the rest stays as NewPortMod
  // set it.
  std::copy_n(hwaddr_.begin(), std::min(hwaddr_.size(), mod->HWAddr.size()), mod->HWAddr.begin());
  mod->Config = config_;
  mod->Mask = mask_;
  mod->Properties = mod_properties_;
  return mod;
}

void Port::applyPortMod(const of::PortMod& mod) {
  id_ = mod.PortNo;
  hwaddr_ = mod.HWAddr;
  config_ = mod.Config;
  mask_ = mod.Mask;
  mod_properties_ = mod.Properties;
}

void Port::applyDesc(const of::Port& desc) {
  id_ = desc.PortNo;
  name_ = decodePortName(desc.Name);
  hwaddr_ = desc.HWAddr;
  config_ = desc.Config;
  // A description carries no mask, so the fixed kPortDescMask stands in for it.
  mask_ = kPortDescMask;
  state_ = desc.State;
  mod_properties_.clear();
}

// The name ends at the first NUL byte; with no NUL the whole buffer is used.
std::string decodePortName(const quarnel::util::Bytes& name) {
  auto end = std::find(name.begin(), name.end(), uint8_t{0});
  return std::string(name.begin(), end);
}

Seq2<uint32_t, PortPtr> SortedPortEntries(const PortMap& ports) { return SortedByID(ports); }

// ---- session operations ----

std::vector<of::Port> Session::dumpPortsDesc(const context::Context& ctx) {
  // Asks for every port with kPortAny; bodies that are not ports are skipped silently.
  auto request = of::NewMpRequest(of::kMultipartPortDesc);
  request->Body.push_back(of::NewPortMultipartRequest(kPortAny));
  std::vector<of::Port> ports;
  for (const auto& body : ctrl_->SendMultipartMessage(ctx, request)) {
    if (const auto* p = dynamic_cast<const of::Port*>(body.get())) ports.push_back(*p);
  }
  return ports;
}

std::vector<of::Port> Session::DumpPortsDesc(const context::Context& ctx) {
  return frame("Fetching OpenFlow port descriptions", [&] { return dumpPortsDesc(ctx); });
}

// Builds fresh records from the descriptions without touching any stored ports.
std::vector<PortPtr> Session::dumpPorts(const context::Context& ctx) {
  std::vector<PortPtr> ports;
  for (const auto& desc : dumpPortsDesc(ctx)) {
    auto p = std::make_shared<Port>();
    p->applyDesc(desc);
    ports.push_back(std::move(p));
  }
  return ports;
}

void Session::modPort(const context::Context& ctx, uint32_t port, const quarnel::util::Bytes& hwaddr, uint32_t config,
                      uint32_t mask) {
  auto mod = of::NewPortMod(port);
  // Zero-fills first, so a short hwaddr leaves the remaining address bytes zero.
  std::fill(mod->HWAddr.begin(), mod->HWAddr.end(), 0);
  std::copy_n(hwaddr.begin(), std::min(hwaddr.size(), mod->HWAddr.size()), mod->HWAddr.begin());
  mod->Config = config;
  mod->Mask = mask;
  ctrl_->Transact(ctx, mod);
}

void Session::ModPort(const context::Context& ctx, uint32_t port, const quarnel::util::Bytes& hwaddr,
                      uint32_t config, uint32_t mask) {
  frame("Applying ModPort", [&] { modPort(ctx, port, hwaddr, config, mask); });
}

}  // namespace corvane::adapter::ovs::vswitchd
