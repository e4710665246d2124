// The virtual router of a datalink network: BIRD's IPv4 table of the
// network's VRF, fed by a kernel and a direct protocol, written as the
// "-router.conf" file of the network's directory. It carries the router's
// BGP and static-route instances once a read-back found them.
#pragma once

#include <memory>
#include <string>

#include "internal/objects/router/router_types.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects::router {

class BGP;
class Static;

class VirtualRouter : public Entry, public std::enable_shared_from_this<VirtualRouter> {
 public:
  std::string Type() const override { return "virtual-router"; }
  void Create(const context::Context& ctx, bool recovery) override;
  void Delete(const context::Context& ctx, bool force) override;
  // The read-back by ID; throws "get router: not found" when no router file
  // carries the ID.
  void Get(const context::Context& ctx);

  // The table number N: the VRF index of the datalink network, 0 without one.
  uint32_t VrfId() const;
  // The file's whole text.
  std::string Render() const;
  // Writes the file (a reversible change of `change`).
  void WriteConfig(TreeChange& change) const;

  std::shared_ptr<BGP> GetBgp() const { return bgp_; }
  std::shared_ptr<Static> GetStatic() const { return static_; }
  // The datalink network's UUID: the one read back, else the bound
  // network's, else nil.
  uuid::UUID DatalinkID() const;
  bool IsUsed() const { return bgp_ != nullptr || static_ != nullptr; }
  // The API message router.Router.
  std::shared_ptr<google::protobuf::Message> Proto() const;

  // The network given, else the one bound, while it lives.
  std::shared_ptr<objects::Network> DatalinkNetwork() const { return datalink_ ? datalink_ : bound_datalink_.lock(); }
  void SetDatalinkNetwork(std::shared_ptr<objects::Network> n) { datalink_ = std::move(n); }
  // A datalink network that holds this router binds itself weakly, so that
  // the two do not keep each other alive.
  void BindDatalinkNetwork(std::weak_ptr<objects::Network> n) { bound_datalink_ = std::move(n); }

 private:
  std::shared_ptr<objects::Network> datalink_;
  std::weak_ptr<objects::Network> bound_datalink_;
  std::shared_ptr<BGP> bgp_;
  std::shared_ptr<Static> static_;
  uuid::UUID datalink_id_;  // read back from the directory's name
};

}  // namespace corvane::objects::router
