// A bond of host NICs: one switch port whose interfaces are the members'.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/objects/interfaces/device.h"

namespace corvane::objects::interfaces {

struct BondConfig {
  std::string Mode = "active-backup";
  std::string LacpActive = "passive";
  bool LacpFallbackAB = false;
  std::string LacpInterval = "slow";
  int32_t RebalanceInterval = 10000;
  std::string activeInterface;

  // Takes from `other` the fields its mode uses; another mode changes nothing.
  void Update(const BondConfig& other);
  bool operator==(const BondConfig&) const = default;
};

inline BondConfig NewBondConfig() { return {}; }
// "bond-" and the first six digits of the ID.
std::string NewBondName(const uuid::UUID& id);

class Bond : public Entry, public withVlan, public objects::RateLimitObject {
 public:
  Bond();
  std::string Type() const override { return "bond"; }
  const BondConfig& Config() const { return config_; }
  void SetBondConfig(const BondConfig& c) { config_.Update(c); }
  void SetDevices(std::vector<std::shared_ptr<Device>> d) { devices_ = std::move(d); }
  const std::vector<std::shared_ptr<Device>>& GetDevices() const { return devices_; }
  void SetVlan(const VlanAttrs& vlan) override { vlan_ = vlan; }
  const VlanAttrs& GetVlan() const override { return vlan_; }
  void AddVids(const std::vector<Uint12>& v) { vlan_.AddVIDs(v); }
  void DelVids(const std::vector<Uint12>& v) { vlan_.DelVIDs(v); }
  std::vector<Uint12> GetVids() const { return vlan_.Stored(); }
  uuid::UUID ExternalNetworkUUID() const { return ext_net_; }
  const objects::Object& RateLimited() const override { return rate_limited_; }
  ProtoMessage Proto() const override;
  // The bond service's record, with the members' device records.
  ProtoMessage ProtoBond() const;

  PortRow OvsPort() const;
  std::vector<IfaceRow> OvsInterface() const;
  void Parse(const PortRow& port);

  void Create(const Ctx& ctx, bool may_exist) override;
  void Delete(const Ctx& ctx, bool force) override;
  void Get(const Ctx& ctx) override;
  void AddDevices(const Ctx& ctx, const std::vector<std::shared_ptr<Device>>& devices);
  void DeleteDevices(const Ctx& ctx, const std::vector<std::shared_ptr<Device>>& devices);
  // Writes the new configuration; the LACP column and the bonding keys that
  // the new mode does not use are removed from the row.
  void UpdateBondConfig(const Ctx& ctx, const BondConfig& config);
  void UpdateVlans(const Ctx& ctx);
  void Enable(const Ctx& ctx) override;
  void Disable(const Ctx& ctx) override;
  void EnableDPDK();
  void DisableDPDK();

 private:
  struct Named : objects::Object {
    std::string Type() const override { return "bond"; }
  } rate_limited_;
  BondConfig config_;
  std::vector<std::shared_ptr<Device>> devices_;
  VlanAttrs vlan_;
  uuid::UUID ext_net_;
  Rollback own_rollback_;
};

template <>
struct Kind<Bond> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<Bond> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<Bond> MakeForGet(const Ctx& ctx, const std::vector<Option>& options) {
    return Make(ctx, options);
  }
};

std::vector<std::shared_ptr<Bond>> ListBond(const Ctx& ctx);

Option WithBondConfig(const BondConfig& config);
Option WithBondDevices(std::vector<std::shared_ptr<Device>> devices);

}  // namespace corvane::objects::interfaces
