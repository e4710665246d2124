// The interface kinds built so far.
#pragma once

#include <memory>
#include <vector>

#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/netlink.h"
#include "pkg/ethtool/ethtool.h"

namespace erspan {
class Options;
}

namespace corvane::objects::interfaces {

// A switch port whose one interface has the switch's type "internal": the
// switch makes the kernel device of the same name.
class Internal : public Entry, public withVlan, public objects::RateLimitObject {
 public:
  std::string Type() const override { return "internal"; }
  uint16_t MTU() const override { return mtu_; }
  void ApplyMTU(uint16_t mtu) override { mtu_ = mtu; }
  void SetVlan(const VlanAttrs& vlan) override { vlan_ = vlan; }
  const VlanAttrs& GetVlan() const override { return vlan_; }
  VlanAttrs& GetVlan() { return vlan_; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return std::make_shared<VlanAttrs>(vlan_); }
  const objects::Object& RateLimited() const override { return rate_limited_; }
  ProtoMessage Proto() const override;

  void Create(const Ctx& ctx, bool may_exist) override;
  void Delete(const Ctx& ctx, bool force) override;
  void Get(const Ctx& ctx) override;
  void Enable(const Ctx& ctx) override;
  void Disable(const Ctx& ctx) override;
  void SetAddress(const Ctx& ctx, const net::IPNet& address);
  void DeleteAddress(const Ctx& ctx);
  void UpdateMac(const Ctx& ctx);
  void UpdateVlan(const Ctx& ctx);

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;
  IfaceRow ovsInterfaceMTU() const;

 private:
  struct Named : objects::Object {
    std::string Type() const override { return "internal"; }
  } rate_limited_;
  VlanAttrs vlan_;
  uint16_t mtu_ = 0;
};

// One MTU on several internal ports, in one transaction.
void UpdateInternalInterfacesMTU(const Ctx& ctx, uint16_t mtu, const std::vector<std::shared_ptr<Internal>>& ports);

template <>
struct Kind<Internal> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<Internal> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<Internal> MakeForGet(const Ctx& ctx, const std::vector<Option>& options);
};

// "uplink-" and "downlink-" swapped at the front of a patch end's name.
std::string PatchSwapName(std::string_view name);

// One end of a patch pair; the operations act on both ends.
class Patch : public Entry, public withVlan, public withPeer, public withNoForward {
 public:
  std::string Type() const override { return "patch"; }
  void SetVlan(const VlanAttrs& vlan) override { vlan_ = vlan; }
  const VlanAttrs& GetVlan() const override { return vlan_; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return std::make_shared<VlanAttrs>(vlan_); }
  void AddVids(const std::vector<Uint12>& v) { vlan_.AddVIDs(v); }
  void DelVids(const std::vector<Uint12>& v) { vlan_.DelVIDs(v); }
  std::vector<Uint12> GetVids() const { return vlan_.Stored(); }
  bool PairWith(Interface& peer) override;
  void SetNoForward(bool on) override { no_forward_ = on; }
  std::shared_ptr<Patch> Peer() const { return peer_.lock() ? peer_.lock() : peer_owned_; }
  const std::optional<adapter::ovs::ovsdb::Bridge>& GetBridge() const { return bridge_; }
  ProtoMessage Proto() const override;

  void Create(const Ctx& ctx, bool may_exist) override;
  void Delete(const Ctx& ctx, bool force) override;
  void Enable(const Ctx&) override {}
  void Get(const Ctx& ctx) override;
  void UpdateVlans(const Ctx& ctx);
  void Parse(const Ctx& ctx, const PortRow& port);
  void Parse(const Ctx& ctx, const IfaceRow& iface);

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;

 private:
  friend struct Kind<Patch>;
  VlanAttrs vlan_{VlanMode::kAccess, {}};
  std::optional<adapter::ovs::ovsdb::Bridge> bridge_;
  // The peer is held weakly when the two ends hold each other, owned when
  // only this end knows it (a peer made for a read).
  std::weak_ptr<Patch> peer_;
  std::shared_ptr<Patch> peer_owned_;
  bool no_forward_ = false;
};

template <>
struct Kind<Patch> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<Patch> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<Patch> MakeForGet(const Ctx& ctx, const std::vector<Option>& options);
};

// One end of a kernel veth pair; the object the caller holds is the main
// end and owns its peer.
class Veth : public Entry, public withPeer, public withQueues, public objects::RateLimitObject {
 public:
  std::string Type() const override { return "veth"; }
  uint16_t MTU() const override { return mtu_; }
  void ApplyMTU(uint16_t mtu) override { mtu_ = mtu; }
  void SetQueues(uint32_t queues) override;
  uint32_t Queues() const { return queues_; }
  bool PairWith(Interface& peer) override;
  std::shared_ptr<Veth> Peer() const { return peer_owned_ ? peer_owned_ : peer_.lock(); }
  const objects::Object& RateLimited() const override { return rate_limited_; }
  ProtoMessage Proto() const override;
  netlink::VethSpec Link() const;

  void Create(const Ctx& ctx, bool may_exist) override;
  void Get(const Ctx& ctx) override;
  void Parse(const netlink::Link& link);
  void Attach(const Ctx& ctx, bool may_exist) override;
  void Detach(const Ctx& ctx) override;
  void Enable(const Ctx& ctx) override;
  void Delete(const Ctx& ctx, bool force) override;

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;

 private:
  friend struct Kind<Veth>;
  struct Named : objects::Object {
    std::string Type() const override { return "veth"; }
  } rate_limited_;
  std::weak_ptr<Veth> peer_;
  std::shared_ptr<Veth> peer_owned_;
  uint16_t mtu_ = 0;
  uint32_t queues_ = 0;
};

// Switches the checksum, segmentation and receive-offload features off.
void disableOffloadingFeatures(std::string_view name);

template <>
struct Kind<Veth> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<Veth> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<Veth> MakeForGet(const Ctx& ctx, const std::vector<Option>& options);
};

// A kernel tap device carrying a virtual machine's NIC into a bridge. Its
// handle deletes it after a failed create or attach.
class Tap : public Entry, public withVlan, public withQueues, public withMultiQueue, public objects::RateLimitObject {
 public:
  Tap();
  std::string Type() const override { return "tap"; }
  uint16_t MTU() const override { return mtu_; }
  void ApplyMTU(uint16_t mtu) override { mtu_ = mtu; }
  void SetVlan(const VlanAttrs& vlan) override { vlan_ = vlan; }
  const VlanAttrs& GetVlan() const override { return vlan_; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return std::make_shared<VlanAttrs>(vlan_); }
  const objects::Object& RateLimited() const override { return rate_limited_; }
  bool MultiQueue() const { return (flags_ & 0x0100) != 0; }
  void SetMultiQueue(bool on) override;
  void SetQueues(uint32_t queues) override;
  uint32_t Queues() const { return queues_; }
  uint16_t TunFlags() const { return flags_; }
  const ethtool::Channels& GetChannels() const { return channels_; }

  void Create(const Ctx& ctx, bool may_exist) override;
  void Get(const Ctx& ctx) override;
  void Enable(const Ctx& ctx) override;
  void Disable(const Ctx& ctx) override;
  void Delete(const Ctx& ctx, bool force) override;
  void Attach(const Ctx& ctx, bool may_exist) override;
  void Detach(const Ctx& ctx) override;
  void UpdateMac(const Ctx& ctx);
  void Parse(const Ctx& ctx, const PortRow& port);
  void Parse(const Ctx& ctx, const IfaceRow& iface);

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;

 private:
  struct Named : objects::Object {
    std::string Type() const override { return "tap"; }
  } rate_limited_;
  VlanAttrs vlan_;
  uint16_t flags_ = 0;
  ethtool::Channels channels_;
  uint32_t queues_ = 0;
  uint16_t mtu_ = 0;
};

// A tap named `name` with the ID its name derives; nothing is read.
std::shared_ptr<Tap> NewTapWithName(const Ctx& ctx, const std::string& name, const std::vector<Option>& options = {});
// The tap read back; the read's error is thrown unchanged.
std::shared_ptr<Tap> GetTapByName(const Ctx& ctx, const std::string& name);

// How the egress and ingress QoS objects named by a Port row are read; the
// QoS objects of the bridge package set them at start-up. Until then a row
// that exists is read as a QoS object carrying only its identifier.
using QoSGetter = std::function<std::shared_ptr<objects::QoS>(const Ctx&, const uuid::UUID&)>;
void SetQoSGetters(QoSGetter egress, QoSGetter ingress);
std::shared_ptr<objects::QoS> GetEgressQoS(const Ctx& ctx, const uuid::UUID& id);
std::shared_ptr<objects::QoS> GetIngressQoS(const Ctx& ctx, const uuid::UUID& id);

// A VXLAN tunnel port to one remote end point.
class VxLAN : public Entry, public withVxlan {
 public:
  std::string Type() const override { return "vxlan"; }
  void SetSrc(const net::IP& ip) override { SrcIP = ip; }
  void SetDst(const net::IP& ip) override { DstIP = ip; }
  void SetVni(common::utils::Uint24 vni) override { Vni = vni; }
  void SetDstPort(uint16_t port) override { DstPort = port; }
  void SetDstPortRedirect(uint16_t port) override { DstPortRedirect = port; }
  void SetSplitHorizon(bool on) override { SplitHorizon = on; }
  void SetEgressMark(uint32_t mark) override { EgressPktMark = mark; }
  ProtoMessage Proto() const override;

  void Create(const Ctx& ctx, bool may_exist) override;
  void Delete(const Ctx& ctx, bool force) override;
  void Get(const Ctx& ctx) override;
  void UpdateVNI(const Ctx& ctx, common::utils::Uint24 vni);

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;

  net::IP SrcIP;
  net::IP DstIP;
  common::utils::Uint24 Vni;
  uint16_t DstPort = 0;
  uint16_t DstPortRedirect = 0;
  uint32_t EgressPktMark = 0;
  bool SplitHorizon = false;
};

template <>
struct Kind<VxLAN> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<VxLAN> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<VxLAN> MakeForGet(const Ctx& ctx, const std::vector<Option>& options);
};

// The UDP destination ports of the switch's VXLAN ports under each egress
// mark, and whether any interface uses a VNI. A search that cannot be made
// (no client, the database not in step) is an error, never "none in use".
std::map<uint32_t, std::vector<uint16_t>> FindUsedDstPort(const Ctx& ctx);
bool IsVniInUse(const Ctx& ctx, uint32_t vni);

// The fourteen tunnel options of an ERSPAN port; empty means not set.
struct ErspanOptions {
  std::string RemoteIP, LocalIP, InKey, OutKey, DstPort, Key, TOS, TTL, DFDefault, EgressPktMark, ErspanIdx,
      ErspanVer, ErspanDir, ErspanHWID;

  std::optional<std::map<std::string, std::string>> Map() const;
  void FromMap(const std::map<std::string, std::string>& m);
  void FromProto(const ::erspan::Options* m);
  std::shared_ptr<::erspan::Options> Proto() const;
  bool operator==(const ErspanOptions&) const = default;
};

// An ERSPAN tunnel port, the output of an ERSPAN mirror.
class Erspan : public Entry, public withVlan {
 public:
  std::string Type() const override { return "erspan"; }
  void SetVlan(const VlanAttrs& vlan) override { vlan_ = vlan; }
  const VlanAttrs& GetVlan() const override { return vlan_; }

  void Create(const Ctx& ctx, bool may_exist) override;
  void Delete(const Ctx& ctx, bool force) override;
  void Get(const Ctx& ctx) override;

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;

  ErspanOptions Options;

 private:
  VlanAttrs vlan_;
};

template <>
struct Kind<Erspan> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<Erspan> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<Erspan> MakeForGet(const Ctx& ctx, const std::vector<Option>& options);
};

}  // namespace corvane::objects::interfaces
