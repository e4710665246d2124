/*
 * Describes each network request type as a row for the shape registry. A row names its request and
 * response messages, its log phrase and where the phrase goes, how the start line and stage
 * records are written, which runner executes it, which lock keys it takes and which factory builds
 * its use case. Four helpers fix everything an operation kind shares, so each row in Rows() names
 * only what differs. Register installs the resolver for kNetworkKey, the one lock key the rows
 * use, and then hands all rows to the registry.
 */
#include "internal/usecase/networks/register.h"

#include "internal/objects/networks/network.h"
#include "internal/usecase/networks/blackhole/blackhole.h"
#include "internal/usecase/networks/common/keys.h"
#include "internal/usecase/networks/external/external.h"
#include "internal/usecase/networks/l2/l2.h"
#include "internal/usecase/networks/storage/storage.h"
#include "internal/usecase/shape/locks.h"

namespace corvane::usecase::networks {

namespace {

using shape::Description;
using shape::Phrase;
using shape::Runner;
using shape::StageRecords;
using shape::StartLine;

// The shapes of the rows: a create (request line, debug stage records,
// logging runner), a plain delete (formatted line, direct calls), a guarded
// delete (formatted line, logging runner, transaction), a get (silent
// records, logging runner, phrase behind). The kinds' rows below pick one
// and name their phrase and keys.
Description CreateRow(const objects::Type& (*type)(), std::string_view req, std::string_view resp,
                      std::string_view phrase, Phrase place, std::vector<std::string_view> locks,
                      shape::Factory factory) {
  // Every create row logs the request as its start line, records stages at debug level and runs
  // under the logging runner. The caller still chooses where the phrase goes, and storage puts it
  // behind while the others put it in front.
  return {type, req, resp, phrase, place, StartLine::kRequest, StageRecords::kDebug, Runner::kLogging, true,
          std::move(locks), factory};
}
Description DeleteRow(const objects::Type& (*type)(), std::string_view req, std::string_view resp,
                      std::string_view phrase, bool guarded, std::vector<std::string_view> locks,
                      shape::Factory factory) {
  // Deletes always put the phrase in front and write a formatted start line with no stage records.
  // Only the guarded flag changes, switching between the logging runner and direct calls. Storage
  // is the one guarded delete below.
  return {type,  req, resp, phrase, Phrase::kFront, StartLine::kFormatted, StageRecords::kNone,
          guarded ? Runner::kLogging : Runner::kDirect, true, std::move(locks), factory};
}
Description GetRow(const objects::Type& (*type)(), std::string_view req, std::string_view phrase,
                   shape::Factory factory) {
  // All get rows share the network.GetResponse message and take no locks. Each writes no start
  // line and puts the phrase behind.
  return {type, req, "network.GetResponse", phrase, Phrase::kBehind, StartLine::kNone, StageRecords::kNone,
          Runner::kLogging, true, {}, factory};
}
// A type whose use case is not built in this package yet.
Description Unbuilt(const objects::Type& (*type)(), std::string_view req, std::string_view resp) {
  // An unbuilt row carries a null factory, an empty phrase and no locks. The type and its message
  // names are listed, but no use case is attached.
  return {type, req, resp, "", Phrase::kFront, StartLine::kNone, StageRecords::kNone, Runner::kLogging, true, {},
          nullptr};
}

}  // namespace

const std::vector<Description>& Rows() {
  // Only external, storage, l2 and blackhole have built create, delete and get rows. Every other
  // type, including all of mgmt, l2c, l3 and datalink and the FDB calls, stays unbuilt. Each built
  // row takes kNetworkKey as its only lock.
  static const std::vector<Description> rows = {
      Unbuilt(&types::GetNetworks, "network.GetRequest", "network.GetResponse"),
      CreateRow(&types::CreateNetworkExternal, "external.CreateRequest", "external.CreateResponse",
                "create external network", Phrase::kFront, {kNetworkKey}, &external::NewCreateNetworkExternal),
      DeleteRow(&types::DeleteNetworkExternal, "external.DeleteRequest", "external.DeleteResponse",
                "delete external network", false, {kNetworkKey}, &external::NewDeleteNetworkExternal),
      GetRow(&types::GetExternalNetwork, "external.GetRequest", "get external network",
             &external::NewGetNetworkExternal),
      Unbuilt(&types::ChangeUplinkNetworkExternal, "external.ChangeUplink", "google.protobuf.Empty"),
      Unbuilt(&types::CreateNetworkMgmt, "mgmt.CreateRequest", "mgmt.CreateResponse"),
      Unbuilt(&types::DeleteNetworkMgmt, "mgmt.DeleteRequest", "mgmt.DeleteResponse"),
      Unbuilt(&types::GetMgmtNetwork, "mgmt.GetRequest", "network.GetResponse"),
      Unbuilt(&types::UpdateNetworkMgmt, "mgmt.UpdateRequest", "mgmt.UpdateResponse"),
      CreateRow(&types::CreateNetworkStorage, "storage.CreateRequest", "storage.CreateResponse",
                "create storage network", Phrase::kBehind, {kNetworkKey}, &storage::NewCreateNetworkStorage),
      DeleteRow(&types::DeleteNetworkStorage, "storage.DeleteRequest", "storage.DeleteResponse",
                "delete storage network", true, {kNetworkKey}, &storage::NewDeleteNetworkStorage),
      GetRow(&types::GetMgmtStorage, "storage.GetRequest", "get storage network", &storage::NewGetNetworkStorage),
      CreateRow(&types::CreateNetworkL2, "l2.CreateRequest", "l2.CreateResponse", "create l2 network",
                Phrase::kFront, {kNetworkKey}, &l2::NewCreateNetworkL2),
      DeleteRow(&types::DeleteNetworkL2, "l2.DeleteRequest", "l2.DeleteResponse", "delete l2 network", false,
                {kNetworkKey}, &l2::NewDeleteNetworkL2),
      GetRow(&types::GetNetworkL2, "l2.GetRequest", "get l2 network", &l2::NewGetNetworkL2),
      Unbuilt(&types::AddRemoveVlansNetwork, "network.AddRemoveVLANs", "google.protobuf.Empty"),
      Unbuilt(&types::CreateNetworkL2c, "l2c.CreateRequest", "l2c.CreateResponse"),
      Unbuilt(&types::DeleteNetworkL2c, "l2c.DeleteRequest", "l2c.DeleteResponse"),
      Unbuilt(&types::GetNetworkL2c, "l2c.GetRequest", "network.GetResponse"),
      Unbuilt(&types::AddRemoveVtepsNetwork, "network.AddRemoveVTEPs", "google.protobuf.Empty"),
      Unbuilt(&types::UpdateVniNetwork, "network.UpdateVNI", "google.protobuf.Empty"),
      Unbuilt(&types::UpdateMtuNetwork, "network.UpdateMTU", "google.protobuf.Empty"),
      Unbuilt(&types::CreateNetworkL3, "l3.CreateRequest", "l3.CreateResponse"),
      Unbuilt(&types::DeleteNetworkL3, "l3.DeleteRequest", "l3.DeleteResponse"),
      Unbuilt(&types::GetNetworkL3, "l3.GetRequest", "network.GetResponse"),
      Unbuilt(&types::UpdateBgpNetworkL3, "l3.UpdateBGPRequest", "l3.UpdateBGPResponse"),
      Unbuilt(&types::UpdateDhcpRelayNetworkL3, "l3.UpdateDhcpRelayRequest", "l3.UpdateDhcpRelayResponse"),
      CreateRow(&types::CreateNetworkBlackhole, "blackhole.CreateRequest", "blackhole.CreateResponse",
                "create blackhole network", Phrase::kFront, {kNetworkKey}, &blackhole::NewCreateNetworkBlackhole),
      DeleteRow(&types::DeleteNetworkBlackhole, "blackhole.DeleteRequest", "blackhole.DeleteResponse",
                "delete blackhole network", false, {kNetworkKey}, &blackhole::NewDeleteNetworkBlackhole),
      GetRow(&types::GetNetworkBlackhole, "blackhole.GetRequest", "get blackhole network",
             &blackhole::NewGetNetworkBlackhole),
      Unbuilt(&types::CreateNetworkDatalink, "datalinkNetwork.CreateRequest", "datalinkNetwork.CreateResponse"),
      Unbuilt(&types::DeleteNetworkDatalink, "datalinkNetwork.DeleteRequest", "datalinkNetwork.DeleteResponse"),
      Unbuilt(&types::GetNetworkDatalink, "datalinkNetwork.GetRequest", "network.GetResponse"),
      Unbuilt(&types::UpdateNetworkDatalink, "datalinkNetwork.UpdateRequest", "datalinkNetwork.UpdateResponse"),
      Unbuilt(&types::GetFdb, "network.GetFDBRequest", "network.GetFDBResponse"),
      Unbuilt(&types::FlushFdb, "network.FlushFDBRequest", "network.FlushFDBResponse"),
  };
  // The vector is a function-local static, built once on the first call and shared by every later
  // caller. C++ makes that first construction thread-safe.
  return rows;
}

void Register() {
  // The resolver maps kNetworkKey to the NetworkKey function. Installing it first means it is
  // already present when RegisterRows receives rows that name this key.
  shape::SetKeyResolver(kNetworkKey, NetworkKey);
  // Passes the whole shared table at once. Any change to a row's shape, locks or factory therefore
  // means editing Rows() above.
  shape::RegisterRows(Rows());
}

}  // namespace corvane::usecase::networks
