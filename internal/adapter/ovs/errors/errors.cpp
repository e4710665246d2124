/*
 * Defines this adapter's error values: nine generic kinds, a long list of domain kinds built from
 * them, and seven standalone messages. All of them live in one Vocabulary built once as a
 * function-local static, and each Err* accessor returns a reference to its member, so every call
 * hands back the same object. Kinds made by Kind hold their generic kind as their one cause,
 * linking for example BridgeNotFound to NotFound, while the two bond-member kinds are wrapped from
 * FailToDeleteBond instead. kMadeAtStart forces the instance into being during static
 * initialization.
 */
#include "internal/adapter/ovs/errors/errors.h"

#include <fmt/format.h>

namespace corvane::adapter::ovs::errors {
namespace {

// A frameless error over `base` whose text is `format` with the base's text
// put in; its one cause is the base value itself.
errors::Error Kind(fmt::format_string<std::string_view> format, const errors::Error& base) {
  // Example: the format "bridge {}" over NotFound gives the text "bridge not found", and "{}
  // bridge" over FailToCreate gives "fail to create bridge"; the cause is a clone of the base, not
  // a reference to the member.
  return errors::Error::Make(fmt::format(format, std::string_view(base.Message())), {base.Clone()},
                             /*traced=*/false, 0);
}

// Members are initialized in declaration order, so each generic kind sits above the kinds that
// read it, and FailToDeleteBond sits above the two kinds wrapped from it; moving a derived member
// above its base would make Kind or Wrapf read an object not yet constructed.
struct Vocabulary {
  // The generic kinds each derived member below names as its cause; UnexpectedType has no derived
  // kind and is handed out as it is.
  errors::Error NotFound = errors::Error("not found");
  errors::Error AlreadyExists = errors::Error("already exists");
  errors::Error NotInitialized = errors::Error("not initialized");
  errors::Error FailToCreate = errors::Error("fail to create");
  errors::Error FailToDelete = errors::Error("fail to delete");
  errors::Error UnexpectedType = errors::Error("unexpected type");
  // Failed, Timeout and Busy are built with errors::New where the six above use the constructor;
  // they are the bases of the connection and messaging kinds further down.
  errors::Error Failed = errors::New("failed");
  errors::Error Timeout = errors::New("timeout");
  errors::Error Busy = errors::New("busy");
  // ClientAlreadyExists reads "client already exists"; the same pattern yields "port already
  // exists", "bond already exists" and so on.
  errors::Error ClientAlreadyExists = Kind("client {}", AlreadyExists);
  errors::Error BridgeNotFound = Kind("bridge {}", NotFound);
  errors::Error BridgeAlreadyExists = Kind("bridge {}", AlreadyExists);
  // The create and delete kinds put the noun after the base text, for example "fail to delete
  // bridge".
  errors::Error FailToCreateBridge = Kind("{} bridge", FailToCreate);
  errors::Error FailToDeleteBridge = Kind("{} bridge", FailToDelete);
  errors::Error PortNotFound = Kind("port {}", NotFound);
  errors::Error PortAlreadyExists = Kind("port {}", AlreadyExists);
  errors::Error FailToCreatePort = Kind("{} port", FailToCreate);
  errors::Error FailToDeletePort = Kind("{} port", FailToDelete);
  errors::Error BondNotFound = Kind("bond {}", NotFound);
  errors::Error BondAlreadyExists = Kind("bond {}", AlreadyExists);
  errors::Error FailToCreateBond = Kind("{} bond", FailToCreate);
  errors::Error FailToDeleteBond = Kind("{} bond", FailToDelete);
  // These two are made with Wrapf over FailToDeleteBond rather than with Kind, so both refusals of
  // a bond-member delete are rooted in FailToDeleteBond and not in a generic kind.
  errors::Error IfaceNotInBond = errors::Wrapf(FailToDeleteBond, "iface does not belong to bond");
  errors::Error LastBondIface = errors::Wrapf(FailToDeleteBond, "cannot delete last interface from bond");
  errors::Error InterfaceNotFound = Kind("interface {}", NotFound);
  errors::Error InterfaceAlreadyExists = Kind("interface {}", AlreadyExists);
  errors::Error FailToCreateInterface = Kind("{} interface", FailToCreate);
  errors::Error FailToDeleteInterface = Kind("{} interface", FailToDelete);
  errors::Error QoSNotFound = Kind("qos {}", NotFound);
  errors::Error QoSAlreadyExists = Kind("qos {}", AlreadyExists);
  errors::Error QoSIngressNotFound = Kind("qos ingress {}", NotFound);
  errors::Error QoSIngressAlreadyExists = Kind("qos ingress {}", AlreadyExists);
  errors::Error QueueNotFound = Kind("queue {}", NotFound);
  errors::Error QueueAlreadyExists = Kind("queue {}", AlreadyExists);
  errors::Error VrfNotFound = Kind("vrf {}", NotFound);
  errors::Error VrfAlreadyExists = Kind("vrf {}", AlreadyExists);
  errors::Error MirrorNotFound = Kind("mirror {}", NotFound);
  errors::Error MirrorAlreadyExists = Kind("mirror {}", AlreadyExists);
  errors::Error PipelineNotFound = Kind("pipeline {}", NotFound);
  errors::Error PipelineAlreadyExists = Kind("pipeline {}", AlreadyExists);
  errors::Error ConnectionNotFound = Kind("connection {}", NotFound);
  errors::Error ControllerNotFound = Kind("controller {}", NotFound);
  errors::Error TableNotFound = Kind("table {}", NotFound);
  errors::Error TableAlreadyExists = Kind("table {}", AlreadyExists);
  errors::Error MeterNotFound = Kind("meter {}", NotFound);
  errors::Error MeterAlreadyExists = Kind("meter {}", AlreadyExists);
  errors::Error GroupAlreadyExists = Kind("group {}", AlreadyExists);
  errors::Error TransactionNotFound = Kind("transaction {}", NotFound);
  // The type name keeps its capitals in the text: "LogTimestampExport not found".
  errors::Error LogTimestampExportNotFound = Kind("LogTimestampExport {}", NotFound);
  errors::Error LogTimestampExportAlreadyExists = Kind("LogTimestampExport {}", AlreadyExists);
  errors::Error FlowNotFound = Kind("flow {}", NotFound);
  errors::Error FlowAlreadyExists = Kind("flow {}", AlreadyExists);
  // The only kind built over NotInitialized.
  errors::Error ClientNotInitialized = Kind("client {}", NotInitialized);
  // The next five rest on Failed, Busy and Timeout, giving texts such as "version negotiation
  // failed" and "send message timeout".
  errors::Error ConnectionToSocketFailed = Kind("connection to socket {}", Failed);
  errors::Error ControllerBusy = Kind("controller is {}", Busy);
  errors::Error VersionNegotiationFailed = Kind("version negotiation {}", Failed);
  errors::Error SendMessageTimeout = Kind("send message {}", Timeout);
  errors::Error ReceiveMessageTimeout = Kind("receive message {}", Timeout);
  // From here on each value is a standalone message built with the constructor and made from none
  // of the generic kinds above.
  errors::Error PipelineNotApplied = errors::Error("pipeline is not applied to switch");
  errors::Error VersionNotSupported = errors::Error("version not supported");
  errors::Error TransactionClosed = errors::Error("transaction was closed");
  errors::Error NothingToReplace = errors::Error("nothing to replace");
  errors::Error SnapshotCorrupt = errors::Error("openflow snapshot is corrupt");
  errors::Error NothingToSave = errors::Error("nothing to save");
  errors::Error PredicateRequired = errors::Error("predicate required");
};

// Function-local static: constructed once, on first call, with initialization that C++11 makes
// thread-safe, so an accessor called from another file's static initializer still gets a built
// object instead of depending on the order in which files are initialized.
const Vocabulary& Values() {
  static const Vocabulary v;
  return v;
}

// Made at start-up, so the container bases carry start-up frames.
[[maybe_unused]] const Vocabulary& kMadeAtStart = Values();

}  // namespace

// Each accessor returns a const reference into the single Vocabulary, so repeated calls yield the
// same object with no copy, valid until static destruction at program exit.
const errors::Error& ErrNotFound() { return Values().NotFound; }
const errors::Error& ErrAlreadyExists() { return Values().AlreadyExists; }
const errors::Error& ErrNotInitialized() { return Values().NotInitialized; }
const errors::Error& ErrFailToCreate() { return Values().FailToCreate; }
const errors::Error& ErrFailToDelete() { return Values().FailToDelete; }
const errors::Error& ErrUnexpectedType() { return Values().UnexpectedType; }
const errors::Error& ErrFailed() { return Values().Failed; }
const errors::Error& ErrTimeout() { return Values().Timeout; }
const errors::Error& ErrBusy() { return Values().Busy; }
// The accessors from here to the bond kinds return derived kinds whose cause is a generic kind;
// ErrBridgeNotFound(), for example, has the text "bridge not found".
const errors::Error& ErrClientAlreadyExists() { return Values().ClientAlreadyExists; }
const errors::Error& ErrBridgeNotFound() { return Values().BridgeNotFound; }
const errors::Error& ErrBridgeAlreadyExists() { return Values().BridgeAlreadyExists; }
const errors::Error& ErrFailToCreateBridge() { return Values().FailToCreateBridge; }
const errors::Error& ErrFailToDeleteBridge() { return Values().FailToDeleteBridge; }
const errors::Error& ErrPortNotFound() { return Values().PortNotFound; }
const errors::Error& ErrPortAlreadyExists() { return Values().PortAlreadyExists; }
const errors::Error& ErrFailToCreatePort() { return Values().FailToCreatePort; }
const errors::Error& ErrFailToDeletePort() { return Values().FailToDeletePort; }
const errors::Error& ErrBondNotFound() { return Values().BondNotFound; }
const errors::Error& ErrBondAlreadyExists() { return Values().BondAlreadyExists; }
const errors::Error& ErrFailToCreateBond() { return Values().FailToCreateBond; }
const errors::Error& ErrFailToDeleteBond() { return Values().FailToDeleteBond; }
// Both bond-member kinds trace back to FailToDeleteBond, not to NotFound or another generic kind.
const errors::Error& ErrIfaceNotInBond() { return Values().IfaceNotInBond; }
const errors::Error& ErrLastBondIface() { return Values().LastBondIface; }
const errors::Error& ErrInterfaceNotFound() { return Values().InterfaceNotFound; }
const errors::Error& ErrInterfaceAlreadyExists() { return Values().InterfaceAlreadyExists; }
const errors::Error& ErrFailToCreateInterface() { return Values().FailToCreateInterface; }
const errors::Error& ErrFailToDeleteInterface() { return Values().FailToDeleteInterface; }
const errors::Error& ErrQoSNotFound() { return Values().QoSNotFound; }
const errors::Error& ErrQoSAlreadyExists() { return Values().QoSAlreadyExists; }
const errors::Error& ErrQoSIngressNotFound() { return Values().QoSIngressNotFound; }
const errors::Error& ErrQoSIngressAlreadyExists() { return Values().QoSIngressAlreadyExists; }
const errors::Error& ErrQueueNotFound() { return Values().QueueNotFound; }
const errors::Error& ErrQueueAlreadyExists() { return Values().QueueAlreadyExists; }
const errors::Error& ErrVrfNotFound() { return Values().VrfNotFound; }
const errors::Error& ErrVrfAlreadyExists() { return Values().VrfAlreadyExists; }
const errors::Error& ErrMirrorNotFound() { return Values().MirrorNotFound; }
const errors::Error& ErrMirrorAlreadyExists() { return Values().MirrorAlreadyExists; }
const errors::Error& ErrPipelineNotFound() { return Values().PipelineNotFound; }
const errors::Error& ErrPipelineAlreadyExists() { return Values().PipelineAlreadyExists; }
const errors::Error& ErrConnectionNotFound() { return Values().ConnectionNotFound; }
const errors::Error& ErrControllerNotFound() { return Values().ControllerNotFound; }
const errors::Error& ErrTableNotFound() { return Values().TableNotFound; }
const errors::Error& ErrTableAlreadyExists() { return Values().TableAlreadyExists; }
const errors::Error& ErrMeterNotFound() { return Values().MeterNotFound; }
const errors::Error& ErrMeterAlreadyExists() { return Values().MeterAlreadyExists; }
const errors::Error& ErrGroupAlreadyExists() { return Values().GroupAlreadyExists; }
const errors::Error& ErrTransactionNotFound() { return Values().TransactionNotFound; }
const errors::Error& ErrLogTimestampExportNotFound() { return Values().LogTimestampExportNotFound; }
const errors::Error& ErrLogTimestampExportAlreadyExists() { return Values().LogTimestampExportAlreadyExists; }
const errors::Error& ErrFlowNotFound() { return Values().FlowNotFound; }
const errors::Error& ErrFlowAlreadyExists() { return Values().FlowAlreadyExists; }
// The five accessors from here return the connection and messaging kinds over NotInitialized,
// Failed, Busy and Timeout.
const errors::Error& ErrClientNotInitialized() { return Values().ClientNotInitialized; }
const errors::Error& ErrConnectionToSocketFailed() { return Values().ConnectionToSocketFailed; }
const errors::Error& ErrControllerBusy() { return Values().ControllerBusy; }
const errors::Error& ErrVersionNegotiationFailed() { return Values().VersionNegotiationFailed; }
const errors::Error& ErrSendMessageTimeout() { return Values().SendMessageTimeout; }
const errors::Error& ErrReceiveMessageTimeout() { return Values().ReceiveMessageTimeout; }
// The last seven accessors return the standalone messages, which carry no generic kind.
const errors::Error& ErrPipelineNotApplied() { return Values().PipelineNotApplied; }
const errors::Error& ErrVersionNotSupported() { return Values().VersionNotSupported; }
const errors::Error& ErrTransactionClosed() { return Values().TransactionClosed; }
const errors::Error& ErrSnapshotCorrupt() { return Values().SnapshotCorrupt; }
const errors::Error& ErrNothingToReplace() { return Values().NothingToReplace; }
const errors::Error& ErrNothingToSave() { return Values().NothingToSave; }
const errors::Error& ErrPredicateRequired() { return Values().PredicateRequired; }

}  // namespace corvane::adapter::ovs::errors
