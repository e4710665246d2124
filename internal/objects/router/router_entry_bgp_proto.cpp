// The API messages of a BGP instance and of the routes BIRD reports.
#include <fmt/format.h>

#include "internal/objects/router/router_entry_bgp.h"
#include "internal/objects/router/router_entry_virtual_router.h"
#include "networks/datalink.pb.h"
#include "router/bgp.pb.h"
#include "router/route.pb.h"

namespace corvane::objects::router {

namespace {

// An empty address is sent as "<nil>" rather than as an empty string.
std::string Text(const net::IP& ip) { return ip.empty() ? "<nil>" : ip.String(); }

// Durations become float seconds through a double: 300ms gives 0.3 and 1m30s gives 90.
float Seconds(std::chrono::nanoseconds d) { return static_cast<float>(std::chrono::duration<double>(d).count()); }

void FillTimer(::bgp::Timer* t, const adapter::bird::bgp::Timer& from) {
  t->set_current(Seconds(from.Current));
  t->set_timeout(Seconds(from.Timeout));
}

// BIRD's protocol state is copied into the message, but the neighbour address sent is the
// configured one passed as own, not the one BIRD reports.
void FillState(::bgp::PeerState* s, const adapter::bird::bgp::Protocol& p, const net::IP& own) {
  s->set_vrf_id(p.VrfID);
  auto st = static_cast<int>(p.State);
  // States 1 to 7 pass through unchanged; any other value, 0 included, becomes UNKNOWN.
  s->set_bgp_state(st >= 1 && st <= 7 ? static_cast<::bgp::PeerState::state>(st) : ::bgp::PeerState::UNKNOWN);
  s->set_neighbor_address(Text(own));
  s->set_neighbor_as(p.NeighborAS);
  s->set_local_as(p.LocalAS);
  FillTimer(s->mutable_connect_delay(), p.ConnectDelay);
  FillTimer(s->mutable_hold_timer(), p.HoldTimer);
  FillTimer(s->mutable_keepalive_timer(), p.KeepaliveTimer);
  FillTimer(s->mutable_send_hold_timer(), p.SendHoldTimer);
  s->set_last_error(p.LastError);
  // An empty neighbour ID is left unset rather than sent as "<nil>".
  if (!p.NeighborID.empty()) s->set_neighbor_id(p.NeighborID.String());
  for (const auto& c : p.Channel) {
    auto* m = s->add_channel();
    // A channel type above 2 and a channel state above 4 are both sent as 0.
    m->set_channel_type(static_cast<::bgp::Channel::type>(static_cast<int>(c->Type) <= 2 ? static_cast<int>(c->Type) : 0));
    m->set_channel_state(
        static_cast<::bgp::Channel::state>(static_cast<int>(c->State) <= 4 ? static_cast<int>(c->State) : 0));
    m->set_table(c->Table);
    m->set_import_limit(c->ImportLimit);
    auto* r = m->mutable_route();
    r->set_imported(c->Route.Imported);
    r->set_filtered(c->Route.Filtered);
    r->set_exported(c->Route.Exported);
    r->set_preferred(c->Route.Preferred);
    // Import and export statistics are copied counter by counter; the withdraw parts set fewer
    // counters than the update parts.
    const auto& iu = c->Route.ImportStat.Update;
    auto* miu = r->mutable_import_stat()->mutable_update();
    miu->set_received(iu.Received);
    miu->set_rejected(iu.Rejected);
    miu->set_filtered(iu.Filtered);
    miu->set_ignored(iu.Ignored);
    miu->set_rxlimit(iu.RxLimit);
    miu->set_inlimit(iu.InLimit);
    miu->set_accepted(iu.Accepted);
    const auto& iw = c->Route.ImportStat.Withdraw;
    auto* miw = r->mutable_import_stat()->mutable_withdraw();
    miw->set_received(iw.Received);
    miw->set_rejected(iw.Rejected);
    miw->set_ignored(iw.Ignored);
    miw->set_inlimit(iw.InLimit);
    const auto& eu = c->Route.ExportStat.Update;
    auto* meu = r->mutable_export_stat()->mutable_update();
    meu->set_received(eu.Received);
    meu->set_rejected(eu.Rejected);
    meu->set_filtered(eu.Filtered);
    meu->set_rxlimit(eu.RxLimit);
    meu->set_inlimit(eu.InLimit);
    const auto& ew = c->Route.ExportStat.Withdraw;
    auto* mew = r->mutable_export_stat()->mutable_withdraw();
    mew->set_received(ew.Received);
    mew->set_inlimit(ew.InLimit);
  }
}

}  // namespace

std::shared_ptr<google::protobuf::Message> BGP::Proto() const {
  auto msg = std::make_shared<::bgp::BGP>();
  // The router UUID goes out only when a virtual router is set or bound, and the datalink only
  // when that router also has a datalink network; the datalink is built with a background context
  // because Proto takes none.
  auto vr = GetVirtualRouter();
  if (vr) msg->set_router_uuid(vr->RouterID().String());
  msg->set_bgp_uuid(attrs_.ID.String());
  msg->set_local_asn(LocalASN);
  msg->set_prefix_limit(PrefixLimit);
  msg->set_multihop(Multihop);
  if (vr && vr->DatalinkNetwork()) {
    if (auto dl = vr->DatalinkNetwork()->Proto(context::Context::Background())) msg->mutable_datalink()->CopyFrom(*dl);
  }
  // Announced prefixes come out in the map's key order, each with its owner's UUID.
  for (const auto& [key, n] : Network) {
    auto* m = msg->add_network();
    m->set_prefix(n.Prefix.String());
    m->set_network_id(n.Network.String());
  }
  for (const auto& g : PeerGroup) {
    auto* mg = msg->add_peer_group();
    auto t = static_cast<int>(g->Type);
    // A peer group type above 3 is sent as 0.
    mg->set_peer_group_type(static_cast<::bgp::PeerGroup::type>(t <= 3 ? t : 0));
    mg->set_peer_asn(g->PeerASN);
    mg->set_prefix_limit(g->PrefixLimit);
    mg->set_local_address(Text(g->LocalAddress));
    mg->mutable_route_reflector()->set_enable(g->RouteReflector.Enable);
    // The cluster ID is set only when reflection is enabled and an ID is present; otherwise only
    // the enable flag goes out.
    if (g->RouteReflector.Enable && g->RouteReflector.ClusterID) {
      mg->mutable_route_reflector()->set_cluster_id(g->RouteReflector.ClusterID->String());
    }
    for (const auto& p : g->Peer) {
      auto* mp = mg->add_peer();
      mp->set_address(Text(p->Address));
      // BIRD may not have answered for this peer: then the state stays empty.
      if (p->State) FillState(mp->mutable_state(), *p->State, p->Address);
      // Every peer repeats the instance-wide BFD settings; multihop is true only for an uplink
      // group with Multihop above 1, so Multihop 2 gives true on an uplink and false on a
      // downlink.
      auto* cfg = mp->mutable_bfd()->mutable_config();
      cfg->set_enabled(BFD.Enabled);
      cfg->set_multihop(g->IsUplink() && Multihop > 1);
      cfg->set_interface(Interface());
      cfg->set_min_rx_interval(Seconds(BFD.MinRxInterval));
      cfg->set_min_tx_interval(Seconds(BFD.MinTxInterval));
      cfg->set_idle_tx_interval(Seconds(BFD.IdleTxInterval));
      cfg->set_multiplier(BFD.Multiplier);
      auto* st = mp->mutable_bfd()->mutable_state();
      // Without a matched session the state is UNKNOWN and the peer's configured address fills the
      // neighbour field.
      if (!p->BFD) {
        st->set_session_state(::bgp::BfdState::UNKNOWN);
        st->set_neighbor_address(Text(p->Address));
      } else {
        auto s = static_cast<int>(p->BFD->State);
        // Session states 1 to 4 pass through unchanged; any other value becomes 0.
        st->set_session_state(static_cast<::bgp::BfdState::state>(s >= 1 && s <= 4 ? s : 0));
        st->set_neighbor_address(Text(p->BFD->NeighborAddress));
        st->set_interface(p->BFD->Interface);
        st->set_since(p->BFD->Since);
        st->set_interval(Seconds(p->BFD->Interval));
        st->set_timeout(Seconds(p->BFD->Timeout));
      }
    }
  }
  return msg;
}

std::shared_ptr<google::protobuf::Message> Proto(const adapter::bird::bgp::BGPRoute& r) {
  auto msg = std::make_shared<::route::RouteBgp>();
  msg->set_prefix(r.Prefix.String());
  msg->set_distance(r.Distance);
  msg->set_timestamp(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(r.Date.time_since_epoch()).count()));
  msg->set_best(r.Best);
  msg->set_hidden(r.Hidden);
  msg->set_from(Text(r.From));
  msg->set_origin(static_cast<::route::RouteBgp::Origin>(static_cast<int>(r.Origin)));
  // The AS path and the three community lists keep the order in which the route holds them.
  for (auto a : r.AsPath) msg->add_as_path(a);
  msg->set_next_hop(Text(r.NextHop));
  msg->set_interface(r.Interface);
  msg->set_local_pref(r.LocalPref);
  msg->set_med(r.Med);
  for (const auto& c : r.Community) msg->add_community(c);
  for (const auto& c : r.ExtCommunity) msg->add_ext_community(c);
  for (const auto& c : r.LargeCommunity) msg->add_large_community(c);
  return msg;
}

}  // namespace corvane::objects::router
