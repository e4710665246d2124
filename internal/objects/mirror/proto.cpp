// The mirrors' API messages and the mirror relations of an interface: the
// one file of the package that includes generated code.
#include <algorithm>

#include "internal/objects/mirror/mirror.h"
#include "mirror/erspan.pb.h"
#include "mirror/rspan.pb.h"
#include "mirror/span.pb.h"
#include "interfaces/mirror.pb.h"

namespace corvane::objects::mirror {

namespace {

// setProto fills the fields all three kinds share: the ID, one Member per distinct interface ID,
// the optional filter and the statistics. Each member's direction ORs 1 for a source and 2 for a
// destination. A port in both lists gives one member with value 3, which the span test expects to
// be both.
template <typename M>
void setProto(const Mirror& m, M& msg) {
  msg.set_id(m.ID().String());
  std::vector<::mirror::Member*> members;
  // members points into msg's repeated field, so a port met again reuses its member rather than
  // adding a second one.
  auto member = [&](const IfacePtr& i) -> ::mirror::Member* {
    const std::string id = i->InterfaceID().String();
    for (auto* x : members) {
      if (x->interface_id() == id) return x;
    }
    auto* x = msg.add_interfaces();
    x->set_interface_id(id);
    members.push_back(x);
    return x;
  };
  for (const auto& s : m.Source()) {
    auto* x = member(s);
    x->set_direction(static_cast<::mirror::Direction>(x->direction() | 1));
  }
  for (const auto& d : m.Destination()) {
    auto* x = member(d);
    x->set_direction(static_cast<::mirror::Direction>(x->direction() | 2));
  }
  if (m.Filter()) *msg.mutable_filter() = m.Filter()->Proto();
  // Statistics are always set, zeros included, so has_statistics holds for every mirror.
  auto* st = msg.mutable_statistics();
  st->set_tx_bytes(m.GetStatistics().TxBytes);
  st->set_tx_packets(m.GetStatistics().TxPackets);
}

}  // namespace

std::shared_ptr<google::protobuf::Message> Span::Proto() const {
  auto msg = std::make_shared<::span::Mirror>();
  setProto(*this, *msg);
  if (output_) msg->set_output_interface_id(output_->InterfaceID().String());
  return msg;
}

std::shared_ptr<google::protobuf::Message> Rspan::Proto() const {
  auto msg = std::make_shared<::rspan::Mirror>();
  setProto(*this, *msg);
  if (vlan_) msg->set_vlan_id(*vlan_);
  return msg;
}

std::shared_ptr<google::protobuf::Message> Erspan::Proto() const {
  auto msg = std::make_shared<::erspan::Mirror>();
  setProto(*this, *msg);
  // The ERSPAN options come from the output tunnel interface, when there is one.
  if (output_) *msg->mutable_options() = *output_->Options.Proto();
  return msg;
}

// Matches by InterfaceID rather than by pointer, and looks only at sources and destinations, never
// at an output.
bool mirrorHasInterface(const Mirror& m, const interfaces::Interface& iface) {
  auto same = [&](const IfacePtr& i) { return i->InterfaceID() == iface.InterfaceID(); };
  return std::any_of(m.Source().begin(), m.Source().end(), same) ||
         std::any_of(m.Destination().begin(), m.Destination().end(), same);
}

namespace {
std::optional<uuid::UUID> OutputID(const Mirror& m) {
  if (auto* s = dynamic_cast<const Span*>(&m); s && s->Output()) return s->Output()->InterfaceID();
  if (auto* e = dynamic_cast<const Erspan*>(&m); e && e->Output()) return e->Output()->InterfaceID();
  return std::nullopt;
}
}  // namespace

// Each kind's list has its own try, so one list that cannot be read drops only that kind. Only
// SPAN mirrors also match on their output port.
std::vector<std::shared_ptr<Mirror>> ListByInterface(const Ctx& ctx, const interfaces::Interface& iface) {
  std::vector<std::shared_ptr<Mirror>> out;
  try {
    for (auto& m : ListSpan(ctx)) {
      if (mirrorHasInterface(*m, iface) || OutputID(*m) == iface.InterfaceID()) out.push_back(m);
    }
  } catch (const errors::Error&) {
  }
  try {
    for (auto& m : ListRspan(ctx)) {
      if (mirrorHasInterface(*m, iface)) out.push_back(m);
    }
  } catch (const errors::Error&) {
  }
  try {
    for (auto& m : ListErspan(ctx)) {
      if (mirrorHasInterface(*m, iface)) out.push_back(m);
    }
  } catch (const errors::Error&) {
  }
  return out;
}

std::vector<std::shared_ptr<google::protobuf::Message>> BuildInterfaceMirrorRelations(
    const Ctx& ctx, const interfaces::Interface& iface) {
  std::vector<std::shared_ptr<::mirror::Info>> infos;
  for (const auto& m : ListByInterface(ctx, iface)) {
    auto role = ::mirror::ROLE_UNSPECIFIED;
    // Being a source or a destination both give SOURCE, and being the output overrides that with
    // DESTINATION. ROLE_UNSPECIFIED is left only for a mirror that matched neither way.
    if (mirrorHasInterface(*m, iface)) role = ::mirror::SOURCE;
    if (OutputID(*m) == iface.InterfaceID()) role = ::mirror::DESTINATION;
    auto info = std::make_shared<::mirror::Info>();
    info->set_id(m->ID().String());
    info->set_type(static_cast<::mirror::Type>(m->ProtoType()));
    info->set_interface_role(role);
    infos.push_back(info);
  }
  // Sorted by ID text, compared lexically, whatever order the three lists came in.
  std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
  return {infos.begin(), infos.end()};
}

}  // namespace corvane::objects::mirror
