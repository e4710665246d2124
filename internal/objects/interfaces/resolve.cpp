/*
 * Maps an interface identifier to a typed interface object by trying three sources in turn: the
 * switch's Port row, whose external_ids "type" picks the kind; the names that each kind derives
 * from the ID; and the kernel's links, whose names are hashed back to an ID. A step that finds
 * nothing gives null so that the next source can try, and the first object found wins. A failed
 * Port read that is not a missing row, or a row without a type key, raises an error instead of
 * falling through. IsMirrored answers a separate question with three mirror searches keyed by the
 * same identifier.
 */
#include "internal/objects/interfaces/resolve.h"

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/vm.h"
#include "internal/objects/interfaces/netlink.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

std::shared_ptr<Interface> resolveByType(const Ctx& ctx, std::string_view kind, const std::string& name,
                                         const uuid::UUID& id) {
  // Both the ID and the row's name go to the kind's reader, so the reader is not left to derive a
  // name of its own.
  const std::vector<Option> opts{WithID(id), WithName(name)};
  // An unknown kind string falls to the final null, and the caller then moves on to the other
  // sources.
  if (kind == "device") return Get<Device>(ctx, opts);
  if (kind == "bond") return Get<Bond>(ctx, opts);
  if (kind == "libvirt") {
    try {
      // A libvirt interface is read by ID alone, and an error from that read becomes null instead
      // of escaping.
      return GetLibvirtByID(ctx, id);
    } catch (const errors::Error&) {
      return nullptr;
    }
  }
  if (kind == "internal") return Get<Internal>(ctx, opts);
  if (kind == "veth") return Get<Veth>(ctx, opts);
  if (kind == "vxlan") return Get<VxLAN>(ctx, opts);
  if (kind == "erspan") return Get<Erspan>(ctx, opts);
  // A patch end cannot be read without its peer, so a new peer object is built under the name
  // PatchSwapName derives from this end's name.
  if (kind == "patch") return Get<Patch>(ctx, {WithID(id), WithName(name), WithPeer(New<Patch>(ctx, {WithName(PatchSwapName(name))}))});
  return nullptr;
}

std::shared_ptr<Interface> resolveByTemplate(const Ctx& ctx, std::string_view kind, const uuid::UUID& id) {
  // Kinds without a name template get an empty name and stop here with null.
  const std::string name = nameForType(kind, id);
  if (name.empty()) return nullptr;
  std::shared_ptr<Interface> found;
  // Only bond, internal, veth, vxlan and erspan are read; for any other kind that has a name,
  // found stays null.
  if (kind == "bond") found = Get<Bond>(ctx, {WithID(id), WithName(name)});
  if (kind == "internal") found = Get<Internal>(ctx, {WithID(id), WithName(name)});
  if (kind == "veth") found = Get<Veth>(ctx, {WithID(id), WithName(name)});
  if (kind == "vxlan") found = Get<VxLAN>(ctx, {WithID(id), WithName(name)});
  if (kind == "erspan") found = Get<Erspan>(ctx, {WithID(id), WithName(name)});
  // A row under the derived name may belong to another ID sharing its
  // first digits, and a read by ID may find the row of another kind under
  // another name: only the port with both the ID and the name answers.
  if (found && (found->ID() != id || found->GetName() != name)) return nullptr;
  return found;
}

// Walks every kernel link and returns the first one whose name hashes to the ID and that reads as
// a veth, a kindless device or a tun tap; a failure to list the links gives null.
std::shared_ptr<Interface> resolveByLink(const Ctx& ctx, const uuid::UUID& id) {
  std::vector<netlink::Link> links;
  try {
    links = netlink::ListLinks();
  } catch (const errors::Error&) {
    return nullptr;
  }
  for (const auto& l : links) {
    // UUIDbyName turns a link name into an ID, so only links named for this ID are tried.
    if (UUIDbyName(l.name) != id) continue;
    if (l.kind == "veth") {
      if (auto v = Get<Veth>(ctx, {WithName(l.name)})) return v;
    } else if (l.kind.empty()) {
      if (auto d = Get<Device>(ctx, {WithName(l.name)})) return d;
    } else if (l.kind == "tun") {
      try {
        // A failed tap read is dropped, and the loop goes on to the next link.
        return GetTapByName(ctx, l.name);
      } catch (const errors::Error&) {
      }
    }
  }
  return nullptr;
}

std::shared_ptr<Interface> ResolveInterfaceByID(const Ctx& ctx, const uuid::UUID& id) {
  PortRow port;
  // The Port row is looked up with the ID as its row UUID.
  port.SetUUID(id.String());
  bool have_row = false;
  try {
    ovs::GetPort(ctx, port);
    // The row counts only if the UUID read back equals the one asked for.
    have_row = port.GetUUID() == id.String();
  } catch (const errors::Error& e) {
    // A missing row lets the search go on to names and links; any other error, such as a lost
    // database, propagates because it cannot show the port is absent.
    if (!IsMissingRow(e, oe::ErrPortNotFound())) throw;
  }
  if (have_row) {
    const auto& ext = port.GetExternalIDs();
    auto it = ext ? ext->find("type") : std::map<std::string, std::string>::const_iterator{};
    // A row that exists but carries no type key stops the search with "interface type not found"
    // instead of falling through.
    if (!ext || it == ext->end()) throw ErrInterfaceTypeNotFound();
    // If the row's kind gives no object, the search continues with the derived names.
    if (auto i = resolveByType(ctx, it->second, port.GetName(), id)) return i;
  }
  // Kinds are tried in this order, and the first match is returned.
  for (const char* kind : {"bond", "veth", "internal", "vxlan", "patch", "libvirt", "erspan"}) {
    if (auto i = resolveByTemplate(ctx, kind, id)) return i;
  }
  // The kernel links are the last source; only after they fail is "interface not found" thrown.
  if (auto i = resolveByLink(ctx, id)) return i;
  throw ErrInterfaceNotFound();
}

std::shared_ptr<Interface> ResolveInterfaceByIDString(const Ctx& ctx, std::string_view id) {
  // The tests expect a malformed string such as "not-a-uuid" to end in an error before any lookup.
  return ResolveInterfaceByID(ctx, uuid::UUID::Parse(id));
}

bool IsMirrored(const Ctx& ctx, const uuid::UUID& id) {
  // Three pattern rows each set one column to the port's UUID: as a selected source, as a selected
  // destination, or as the output port.
  const std::string ref = id.String();
  adapter::ovs::ovsdb::Mirror src, dst, out;
  src.SetSelectSrcPort(std::vector<std::string>{ref});
  dst.SetSelectDstPort(std::vector<std::string>{ref});
  out.SetOutputPort(ref);
  // A mirror with select_all names no port in these columns, so it matches none of the patterns.
  for (const auto* pattern : {&src, &dst, &out}) {
    try {
      // The answer is true at the first pattern with any match.
      if (!ovs::FindMirror(ctx, *pattern).empty()) return true;
    } catch (const errors::Error& e) {
      // A not-found from the search only means this pattern matched nothing; any other error
      // propagates rather than answering false.
      if (!IsMissingRow(e, oe::ErrMirrorNotFound())) throw;
    }
  }
  return false;
}

}  // namespace corvane::objects::interfaces
