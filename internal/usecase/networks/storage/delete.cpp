// "delete-network-storage": the guarded delete; refused while a storage
// port sits on the network (attached VM interfaces do not block it).
#include "internal/objects/networks/network.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/storage/storage.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/storage.pb.h"

namespace corvane::usecase::networks::storage {

namespace nw = objects::networks;

namespace {

// Hooks driven by shape::Delete. Both the lock key and the journal id are the network's own UUID.
class DeleteHooks : public shape::Hooks<::storage::DeleteRequest, ::storage::DeleteResponse> {
 public:
  using CreateRequest = ::storage::CreateRequest;

  void Validate(const context::Context&) { id_ = uuid::UUID::Parse(request->network_uuid()); }
  std::string LockSubject(const context::Context&, std::string_view) const { return id_.String(); }
  std::string JournalId() const { return id_.String(); }

  void Resolve(const context::Context& ctx) {
    network_ = nw::Get<nw::Storage>(ctx, {nw::WithID(id_)});
    if (!network_) {
      // missing is recorded from NetworkGone before the not-found error is thrown.
      missing = NetworkGone(ctx, id_);
      throw errors::Errorf("network with UUID {} not found", id_.String());
    }
    if (!network_->StorageInterfaces().empty()) {
      throw errors::Errorf("network has storage interfaces: {}", ErrRequestNotValidated());
    }
    // The trunk is released in Resolve, and its uplink is kept in ext_ so Run can refresh it.
    ext_ = ReleaseTrunkOf(ctx, *network_);
  }

  // The network is deleted first and the uplink's VLANs are updated afterwards, so the update sees
  // the network gone; Delete is called with false.
  void Run(const context::Context& ctx) {
    network_->Delete(ctx, false);
    ext_.uplink->UpdateVlans(ctx);
  }

 private:
  uuid::UUID id_;
  std::shared_ptr<nw::Storage> network_;
  Uplinked ext_;
};

}  // namespace

Constructor NewDeleteNetworkStorage(const shape::Description& row) {
  return shape::FactoryOf<shape::Delete<DeleteHooks>>(row);
}

}  // namespace corvane::usecase::networks::storage
