// "delete-network-blackhole": the plain delete shape; the twin goes too
// when the switch runs DPDK now.
#include "internal/objects/networks/network.h"
#include "internal/usecase/networks/blackhole/blackhole.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/blackhole.pb.h"

namespace corvane::usecase::networks::blackhole {

namespace nw = objects::networks;

namespace {

class DeleteHooks : public shape::Hooks<::blackhole::DeleteRequest, ::blackhole::DeleteResponse> {
 public:
  using CreateRequest = ::blackhole::CreateRequest;

  void Validate(const context::Context&) {}
  std::string LockSubject(const context::Context&, std::string_view) const { return NetworkID().String(); }
  void Resolve(const context::Context& ctx) {
    // read throws on attached VM interfaces before the absence check, so such a network is refused
    // even when it exists.
    network_ = read(ctx, NetworkID());
    // missing holds the NetworkGone answer before the throw, so an absent network and one that
    // does not read back whole are told apart.
    if (!network_) missing = NetworkGone(ctx, NetworkID());
    if (!network_) throw errors::Errorf("blackhole network with UUID {} not found", NetworkID().String());
    dpdk_ = DetectDPDK(ctx, shape::Phrase::kFront);
    if (!dpdk_) return;
    // The twin is looked up only when the switch runs DPDK now, and a missing twin then fails the
    // whole delete.
    twin_ = read(ctx, TwinID());
    if (!twin_) throw errors::Errorf("blackhole network with UUID {} not found", TwinID().String());
  }
  void Run(const context::Context& ctx) {
    // The main network goes first, then the twin; neither is a forced delete, unlike the rollbacks
    // in create.
    network_->Delete(ctx, false);
    if (dpdk_) twin_->Delete(ctx, false);
  }
  std::string JournalId() const { return NetworkID().String(); }

 private:
  // The network read back, refused while a VM interface is attached.
  static std::shared_ptr<nw::Blackhole> read(const context::Context& ctx, const uuid::UUID& id) {
    auto network = nw::Get<nw::Blackhole>(ctx, {nw::WithID(id)});
    // A null VMInterfaces list counts as no attachments.
    if (network && network->VMInterfaces() && !network->VMInterfaces()->empty()) {
      throw errors::Errorf("network {} has attached VM interfaces", id.String());
    }
    return network;
  }

  bool dpdk_ = false;
  std::shared_ptr<nw::Blackhole> network_, twin_;
};

}  // namespace

Constructor NewDeleteNetworkBlackhole(const shape::Description& row) {
  return shape::FactoryOf<shape::Delete<DeleteHooks>>(row);
}

}  // namespace corvane::usecase::networks::blackhole
