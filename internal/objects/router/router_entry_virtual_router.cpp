/*
 * Writes a datalink network's virtual router as BIRD's table plus kernel and direct protocols for
 * the network's VRF, and reads it back from the configuration tree. The datalink network, given or
 * weakly bound, supplies the VRF index used in every name and the UUID that names the directory.
 * Get takes that UUID from the directory it finds instead, and attaches the static and BGP entries
 * stored beside it, binding each weakly back to this router. Create and Delete stage tree changes
 * through the commit helpers, and Proto builds the API message from the router and its parts.
 */
#include "internal/objects/router/router_entry_virtual_router.h"


#include <fmt/format.h>

#include "internal/objects/objects.h"
#include "internal/objects/router/router.h"
#include "networks/datalink.pb.h"
#include "router/router.pb.h"

namespace corvane::objects::router {

// Example: VRF index 1001 gives Table1001, Kernel1001 and "vrf1001". No datalink or no VRF gives
// 0.
uint32_t VirtualRouter::VrfId() const {
  auto datalink = DatalinkNetwork();
  if (!datalink) return 0;
  auto vrf = datalink->Vrf();
  return vrf ? vrf->Index() : 0;
}

uuid::UUID VirtualRouter::DatalinkID() const {
  // An ID read back by Get takes precedence over the bound network's ID.
  if (!datalink_id_.IsNil()) return datalink_id_;
  if (auto datalink = DatalinkNetwork()) return datalink->NetworkID();
  return uuid::UUID();
}

std::string VirtualRouter::Render() const {
  const uint32_t n = VrfId();
  // "{{" and "}}" are literal braces in fmt, and every {0} becomes n. The filters KernelImport and
  // KernelExport are only named here.
  return fmt::format(
      "\n"
      "ipv4 table Table{0};\n"
      "\n"
      "protocol kernel Kernel{0} {{\n"
      "\tvrf \"vrf{0}\";\n"
      "\tscan time 5;\n"
      "\tipv4 {{\n"
      "\t\ttable Table{0};\n"
      "\t\timport filter KernelImport;\n"
      "\t\texport filter KernelExport;\n"
      "\t}};\n"
      "\tkernel table {0};\n"
      "}}\n"
      "\n"
      "protocol direct Direct{0} {{\n"
      "\tvrf \"vrf{0}\";\n"
      "\tipv4 {{\n"
      "\t\ttable Table{0};\n"
      "\t}};\n"
      "}}\n",
      n);
}

void VirtualRouter::WriteConfig(TreeChange& change) const {
  auto datalink = DatalinkNetwork();
  // Needs a live network object, not just an ID read back, so a router that has no network cannot
  // write its file.
  if (!datalink) throw errors::New("virtual router has no datalink network");
  change.Write(ObjectFile(settings_, datalink->NetworkID(), attrs_.ID, kRouterSuffix), Render());
}

void VirtualRouter::Create(const context::Context& ctx, bool recovery) {
  // A replay: an existing router is left as it is, BIRD is not asked.
  if (recovery && FoundOnReplay(ctx, *this)) return;
  commitCreate(ctx, [this](TreeChange& change) { WriteConfig(change); });
}

void VirtualRouter::Delete(const context::Context& ctx, bool force) {
  // Removes the whole datalink directory, including static, BGP and any other files in it.
  commitDelete(
      ctx, [this](TreeChange& change) { change.RemoveDirectory(DatalinkDirectory(settings_, DatalinkID())); }, force);
}

void VirtualRouter::Get(const context::Context& ctx) {
  log().Debug("Getting router");
  auto found = FindInTree(settings_.base_directory, kRouterSuffix, attrs_.ID);
  if (!found) failGet(objects::ErrObjectNotFound());
  const TreeDirectory& dir = found->first;
  datalink_id_ = dir.datalink;
  // Cleared first so that a repeated Get does not keep parts whose files are gone.
  static_.reset();
  bgp_.reset();
  if (const TreeEntry* s = dir.Find(kStaticSuffix)) {
    if (auto st = router::Get<Static>(ctx, {WithSettings(settings_), WithID(*s->id)})) {
      // weak_from_this is empty unless this router is owned by a shared_ptr; in that case the
      // part's GetVirtualRouter returns null.
      st->BindVirtualRouter(weak_from_this());
      static_ = std::move(st);
    }
  }
  if (const TreeEntry* b = dir.Find(kBgpSuffix)) {
    if (auto bgp = router::Get<BGP>(ctx, {WithSettings(settings_), WithID(*b->id)})) {
      bgp->BindVirtualRouter(weak_from_this());
      bgp_ = std::move(bgp);
    }
  }
}

std::shared_ptr<google::protobuf::Message> VirtualRouter::Proto() const {
  auto msg = std::make_shared<::router::Router>();
  msg->set_router_uuid(attrs_.ID.String());
  // The UUID fields stay unset when the parts are absent.
  if (bgp_) msg->set_bgp_uuid(bgp_->RouterID().String());
  if (static_) msg->set_static_uuid(static_->RouterID().String());
  if (auto datalink = DatalinkNetwork()) {
    // The datalink network's own message, built without a request context.
    if (auto dl = datalink->Proto(context::Context::Background())) msg->mutable_datalink()->CopyFrom(*dl);
  }
  return msg;
}

}  // namespace corvane::objects::router
