// A switch peer for the NAT objects' tests: it keeps what it is sent as
// OpenFlow bytes (each flow as its encoded flow modification) and answers
// dumps by decoding them again, so a read-back parses flows as they come
// off the wire, not the objects that built them. Every call is recorded.
#pragma once

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/nat/nat_switch.h"
#include "pkg/quarnel/openflow15/flowmod.h"

namespace corvane::objects::nat::testing {

// A vswitchd::Switch that owns nothing: deletes do nothing, and every meter or table lookup or
// creation throws the matching adapter error.
class NullSession : public vswitchd::Switch {
 public:
  adapter::ovs::ovsdb::models::Bridge Bridge() const override { return {}; }
  void DelFlows(const context::Context&, uint8_t, const std::vector<std::shared_ptr<vswitchd::FlowTableEntry>>*) override {}
  std::shared_ptr<vswitchd::Meter> GetMeter(uint32_t) override { throw adapter::ovs::errors::ErrMeterNotFound(); }
  std::shared_ptr<vswitchd::Table> GetTable(uint8_t) override { throw adapter::ovs::errors::ErrTableNotFound(); }
  uuid::UUID ID() const override { return {}; }
  std::string Name() const override { return "br-test"; }
  std::shared_ptr<vswitchd::Meter> NewMeter(uint32_t) override { throw adapter::ovs::errors::ErrMeterAlreadyExists(); }
  std::shared_ptr<vswitchd::Table> NewTable(uint8_t, const std::string&) override {
    throw adapter::ovs::errors::ErrTableAlreadyExists();
  }
};

// Stands in for the bridge in unit tests. Flows are kept by key as encoded flow modifications, and
// groups by identifier. Every call appends a line to calls before it acts, so a refused call is
// still recorded. With other_kind set, the peer reports that type word and no datalink pipeline.
class RecordingPeer : public OfSwitch {
 public:
  // A datalink pipeline (tables defined), or another kind's type word.
  explicit RecordingPeer(std::optional<std::string> other_kind = std::nullopt) : other_(std::move(other_kind)) {
    pipeline_ = pipelines::NewDatalink();
    // define() sets up the datalink pipeline's tables, which the NAT flows are built against.
    pipeline_.define();
  }

  // The default type word is "datalink". Any other word makes validation refuse the pipeline.
  std::optional<std::string> PipelineType() const override { return other_ ? other_ : std::string("datalink"); }
  const pipelines::datalink::Pipeline* Datalink() const override { return other_ ? nullptr : &pipeline_; }

  void AddFlows(const context::Context&, const FlowList& flows) override {
    calls.push_back(fmt::format("add-flows {}", flows.size()));
    for (const auto& f : flows) store(f);
  }
  void DelFlows(const context::Context&, uint8_t command, const FlowList& flows) override {
    calls.push_back(fmt::format("del-flows {} {}", command, flows.size()));
    // The call is already in calls when the delete is refused, and no flow is removed.
    if (refuse_deletes) throw errors::New("OFPBRC_EPERM");
    // Flows are erased by key, so deleting a flow that was never stored does nothing.
    for (const auto& f : flows) flows_.erase(f->Key());
  }
  void BundleFlows(const context::Context&, const FlowList& deletes, const FlowList& modifies,
                   const FlowList& adds) override {
    calls.push_back(fmt::format("bundle del {} mod {} add {}", deletes.size(), modifies.size(), adds.size()));
    // The modifies are counted in calls but not applied.
    for (const auto& f : deletes) flows_.erase(f->Key());
    for (const auto& f : adds) store(f);
  }
  std::vector<GroupPtr> DumpGroups(const context::Context&, uint32_t) override {
    calls.push_back("dump-groups");
    std::vector<GroupPtr> out;
    // The group argument is ignored, and every stored group is returned in identifier order.
    for (const auto& [id, g] : groups) out.push_back(g);
    return out;
  }
  void AddGroups(const context::Context&, const std::vector<GroupPtr>& gs) override {
    calls.push_back(fmt::format("add-groups {}", Ids(gs)));
    for (const auto& g : gs) {
      // Every group is checked before any is stored, so a refused batch leaves groups unchanged.
      // Identifiers from 0xffffff00 up and ones already present are refused, like a switch would
      // refuse them.
      if (g->ID() >= 0xffffff00 || groups.count(g->ID())) throw errors::New("OFPGMFC_GROUP_EXISTS");
    }
    for (const auto& g : gs) groups[g->ID()] = g;
  }
  void DelGroups(const context::Context&, const std::vector<GroupPtr>& gs) override {
    calls.push_back(fmt::format("del-groups {}", Ids(gs)));
    for (const auto& g : gs) groups.erase(g->ID());
  }
  void ModGroups(const context::Context&, const std::vector<GroupPtr>& gs) override {
    calls.push_back(fmt::format("mod-groups {}", Ids(gs)));
    // A modify stores a group whether or not it existed.
    for (const auto& g : gs) groups[g->ID()] = g;
  }

  // The pipeline's NAT dumps come here.
  FlowList DumpFlows(const context::Context&, const FlowList& filters) override {
    FlowList out;
    // A stored flow is kept when its table equals a filter's and its cookie under the filter's
    // mask equals the filter's cookie. It is decoded from its bytes, and break stops it from being
    // added once for each filter it matches.
    for (const auto& [key, s] : flows_) {
      for (const auto& filter : filters) {
        if (filter->TableIndex() != s.table || (s.cookie & filter->CookieMask()) != filter->Cookie()) continue;
        auto mod = quarnel::openflow15::NewFlowMod();
        mod->UnmarshalBinary(s.bytes);
        auto f = std::make_shared<vswitchd::FlowTableEntry>();
        f->applyFlowMod(*mod);
        out.push_back(f);
        break;
      }
    }
    // reverse_dumps lets a test give the read-back code flows in the reverse of key order.
    if (reverse_dumps) std::reverse(out.begin(), out.end());
    return out;
  }

  // The stored flows of a table, as text.
  size_t FlowCount() const { return flows_.size(); }

  // One line per call, such as "del-flows 4 3" or "add-groups 0a000005,0a000006".
  std::vector<std::string> calls;
  std::map<uint32_t, GroupPtr> groups;
  bool refuse_deletes = false;
  bool reverse_dumps = false;

 private:
  static std::string Ids(const std::vector<GroupPtr>& gs) {
    std::string s;
    for (const auto& g : gs) s += fmt::format("{}{:08x}", s.empty() ? "" : ",", g->ID());
    return s;
  }
  struct Stored {
    std::optional<uint8_t> table;
    uint64_t cookie;
    quarnel::util::Bytes bytes;
  };
  // Storing a flow with a key already present replaces it, and the flow is encoded at the moment
  // it is stored.
  void store(const FlowPtr& f) { flows_[f->Key()] = {f->TableIndex(), f->Cookie(), f->genFlowModMessage(0)->MarshalBinary()}; }

  std::optional<std::string> other_;
  pipelines::datalink::Pipeline pipeline_;
  NullSession session_;
  std::map<std::string, Stored> flows_;
};

class FakeVlan : public objects::Vlan {
 public:
  // Each raw VLAN ID is converted with NewUint12 when the object is built.
  explicit FakeVlan(std::vector<uint16_t> vids) {
    for (auto v : vids) vids_.push_back(common::utils::NewUint12(v));
  }
  void AddVIDs(const std::vector<common::utils::Uint12>&) override {}
  void DelVIDs(const std::vector<common::utils::Uint12>&) override {}
  objects::VlanMode Mode() const override { return {}; }
  void SetMode(objects::VlanMode) override {}
  std::vector<common::utils::Uint12> VIDs() const override { return vids_; }

 private:
  std::vector<common::utils::Uint12> vids_;
};

class FakeBvi : public objects::Interface {
 public:
  // With an empty address, GetAddress gives nullopt. The VLAN list feeds FakeVlan, and every other
  // method is a fixed answer or does nothing.
  FakeBvi(std::optional<net::IPNet> address, std::vector<uint16_t> vids)
      : address_(std::move(address)), vlan_(std::make_shared<FakeVlan>(std::move(vids))) {}
  void Attach(const context::Context&, bool) override {}
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  void Detach(const context::Context&) override {}
  void Disable(const context::Context&) override {}
  void DisableIPv6() override {}
  void Enable(const context::Context&) override {}
  std::optional<net::IPNet> GetAddress() const override { return address_; }
  std::string GetName() const override { return "bvi-0a0b0c"; }
  std::shared_ptr<objects::Vrf> GetVrf() const override { return nullptr; }
  std::shared_ptr<objects::Vrrp> GetVrrp() const override { return nullptr; }
  uuid::UUID ID() const override { return {}; }
  uuid::UUID InterfaceID() const override { return {}; }
  uint16_t MTU() const override { return 1500; }
  ProtoMessage Proto() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return nullptr; }
  void SetSwitch(std::shared_ptr<objects::Switch>) override {}
  std::string Type() const override { return "bvi"; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return vlan_; }

 private:
  std::optional<net::IPNet> address_;
  std::shared_ptr<FakeVlan> vlan_;
};

}  // namespace corvane::objects::nat::testing
