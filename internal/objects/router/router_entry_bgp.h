// The BGP instance of a virtual router: the model (peer groups, peers,
// announced prefixes, BFD settings), its BIRD file ("-bgp.conf"), written
// byte for byte by Render and read back by ReadConfig, and the operations
// that write it, have BIRD reload it, read it back with the live state of
// its sessions, list and query it, and the VRRP notify script.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/bird/bfd/bfd.h"
#include "internal/adapter/bird/bgp/bgp.h"
#include "internal/objects/router/router_types.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects::router {

class VirtualRouter;
class BGP;
struct BGPPeerGroup;

enum class PeerGroupType : uint8_t { Other = 0, Uplink = 1, Downlink = 2, Mesh = 3 };
std::string String(PeerGroupType t);  // "Uplink", "Downlink", "Mesh", else "Other"
// Exact, case-sensitive; every other text is 0.
PeerGroupType PeerGroupTypeFromString(std::string_view s);

struct BGPBFD {
  bool Enabled = false;
  std::chrono::nanoseconds MinRxInterval{0};
  std::chrono::nanoseconds MinTxInterval{0};
  std::chrono::nanoseconds IdleTxInterval{0};
  uint32_t Multiplier = 0;
};

struct RouteReflector {
  bool Enable = false;
  std::optional<net::IP> ClusterID;
};

struct BGPNetwork {
  net::IPNet Prefix;  // host bits cleared
  uuid::UUID Network;  // the owner
};

struct BGPPeer {
  BGPPeerGroup* PeerGroup = nullptr;  // back reference
  net::IP Address;
  std::shared_ptr<adapter::bird::bgp::Protocol> State;
  std::shared_ptr<adapter::bird::bfd::Session> BFD;
  std::string name;  // the protocol name as read from the file

  // The dotted address with '.' as '_'.
  std::string Addr() const;
  // "Peer<type><vrf index>_<Addr>".
  std::string Name() const;
};

struct BGPPeerGroup {
  BGP* Bgp = nullptr;  // back reference
  PeerGroupType Type = PeerGroupType::Other;
  uint32_t PeerASN = 0;
  uint32_t PrefixLimit = 0;
  net::IP LocalAddress;
  router::RouteReflector RouteReflector;
  std::vector<std::unique_ptr<BGPPeer>> Peer;

  bool IsUplink() const { return Type == PeerGroupType::Uplink; }
  bool IsDownlink() const { return Type == PeerGroupType::Downlink; }
  net::IP RealNextHop() const;
  BGPPeer& AddPeer(const net::IP& address);
};

// A duration as the file writes it: "300ms", "2s", "1m30s", "1.5s".
std::string DurationText(std::chrono::nanoseconds d);
// The same forms back (also "us"); nullopt when it does not parse.
std::optional<std::chrono::nanoseconds> ParseDurationText(std::string_view text);

class BGP : public Entry {
 public:
  BGP() = default;
  BGP(const BGP&) = delete;
  BGP& operator=(const BGP&) = delete;

  std::string Type() const override { return "bgp"; }
  void AddNetwork(const net::IPNet& net, const uuid::UUID& owner) override;
  void DeleteNetwork(const net::IPNet& net, const uuid::UUID& owner) override;
  std::vector<net::IPNet> GetNetwork(const uuid::UUID& owner) const override;

  void Create(const context::Context& ctx, bool recovery) override;
  void Update(const context::Context& ctx) override;
  void Delete(const context::Context& ctx, bool force) override;
  // The read-back by ID: the file alone decides whether the instance exists;
  // the sessions' live state is attached when BIRD answers.
  void Get(const context::Context& ctx);
  std::vector<std::shared_ptr<adapter::bird::bgp::BGPRoute>> GetRoute(const context::Context& ctx,
                                                                       const std::optional<net::IPNet>& prefix,
                                                                       adapter::bird::bgp::RouteDirection direction,
                                                                       const std::optional<net::IP>& peer);

  // The prefixes `owner` announces, set as one change: under the
  // configuration lock the file is read again, the owner's prefixes are
  // replaced by `prefixes`, the file is written and BIRD reloads; a refusal
  // puts the file back. Other owners' prefixes written since this object
  // was read stay, and the object ends up with the file's prefixes.
  void SetNetworks(const context::Context& ctx, const uuid::UUID& owner, const std::vector<net::IPNet>& prefixes);

  std::string Render() const;
  // Refuses an instance whose file would name a value it does not have
  // (BIRD would read "<nil>"), naming what is missing.
  void CheckComplete() const;
  // Writes the file through `change`, once CheckComplete agrees.
  void WriteConfig(TreeChange& change) const;
  // Reads a file of Render's form into this (fresh) instance; throws only
  // when the file cannot be opened.
  void ReadConfig(const std::string& path);
  std::shared_ptr<BGP> DeepCopy() const;

  std::string VrrpNotifyScript() const;
  // Writes the script (0550, owned by the user "bird"); returns its path.
  std::string GenerateVrrpNotifyScript() const;
  // router.BGP of the instance.
  std::shared_ptr<google::protobuf::Message> Proto() const;

  uint32_t VrfId() const;
  std::string Interface() const;
  net::IP RealNextHop() const;
  uuid::UUID VirtualRouterID() const { return virtual_router_id_; }

  BGPPeerGroup& AddPeerGroup(PeerGroupType type);

  uint32_t LocalASN = 0;
  uint32_t PrefixLimit = 0;
  uint8_t Multihop = 0;
  BGPBFD BFD;
  std::vector<std::unique_ptr<BGPPeerGroup>> PeerGroup;
  std::map<std::string, BGPNetwork> Network;

  std::shared_ptr<VirtualRouter> GetVirtualRouter() const;
  void SetVirtualRouter(std::shared_ptr<VirtualRouter> vr) { owned_vr_ = std::move(vr); }
  void BindVirtualRouter(std::weak_ptr<VirtualRouter> vr) { bound_vr_ = std::move(vr); }

 private:
  friend std::vector<std::shared_ptr<BGP>> listBGP(const context::Context& ctx, const Settings& settings);
  std::shared_ptr<VirtualRouter> needRouter() const;
  std::string file() const;
  void readBGPBFDConfig(std::istream& in);

  std::shared_ptr<VirtualRouter> owned_vr_;
  std::weak_ptr<VirtualRouter> bound_vr_;
  uuid::UUID virtual_router_id_;
};

std::vector<std::shared_ptr<BGP>> listBGP(const context::Context& ctx, const Settings& settings);

}  // namespace corvane::objects::router

namespace corvane::objects::router {
// route.RouteBgp of one route.
std::shared_ptr<google::protobuf::Message> Proto(const adapter::bird::bgp::BGPRoute& route);
}  // namespace corvane::objects::router
