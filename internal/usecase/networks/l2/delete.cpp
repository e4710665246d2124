// "delete-network-l2": refused while VM interfaces are attached; then the
// bridge with its patch pair, and the network's VLANs off the uplink's
// trunk. A plain delete: nothing is undone.
#include "internal/objects/networks/network.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/l2/l2.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/l2.pb.h"

namespace corvane::usecase::networks::l2 {

namespace nw = objects::networks;

namespace {

class DeleteHooks : public shape::Hooks<::l2::DeleteRequest, ::l2::DeleteResponse> {
 public:
  using CreateRequest = ::l2::CreateRequest;

  void Validate(const context::Context&) { id_ = uuid::UUID::Parse(request->network_uuid()); }
  std::string LockSubject(const context::Context&, std::string_view) const { return id_.String(); }
  std::string JournalId() const { return id_.String(); }

  void Resolve(const context::Context& ctx) {
    network_ = nw::Get<nw::L2>(ctx, {nw::WithID(id_)});
    if (!network_) {
      missing = NetworkGone(ctx, id_);
      throw errors::Errorf("network with UUID {} not found", id_.String());
    }
    if (network_->VMInterfaces() && !network_->VMInterfaces()->empty()) {
      throw errors::Errorf("network {} has attached VM interfaces", id_.String());
    }
    ext_ = ReleaseTrunkOf(ctx, *network_);
  }

  void Run(const context::Context& ctx) {
    network_->Delete(ctx, true);
    ext_.uplink->UpdateVlans(ctx);
  }

 private:
  uuid::UUID id_;
  std::shared_ptr<nw::L2> network_;
  Uplinked ext_;
};

}  // namespace

Constructor NewDeleteNetworkL2(const shape::Description& row) {
  return shape::FactoryOf<shape::Delete<DeleteHooks>>(row);
}

}  // namespace corvane::usecase::networks::l2
