// The switch side's error vocabulary: process-wide values that everything
// talking to Open vSwitch returns or wraps, and that callers classify with
// errors::Is, never by text. Nine bases name the kind of failure ("not
// found", "already exists", ...); one value per object kind and base names
// both ("bridge not found" wraps "not found"), so a caller can ask "is this a
// missing bridge?" or "is this any missing object?".
//
// The values are made together, bases first, on first use of any of them
// (and at latest when the program starts), and never change afterwards.
#pragma once

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::errors {

// The error container's names, so that `errors::Error` and `errors::Is` mean
// the same inside and outside this namespace.
using ::corvane::errors::Error;
using ::corvane::errors::Errorf;
using ::corvane::errors::Is;
using ::corvane::errors::New;
using ::corvane::errors::Wrap;
using ::corvane::errors::Wrapf;

const errors::Error& ErrNotFound();
const errors::Error& ErrAlreadyExists();
const errors::Error& ErrNotInitialized();
const errors::Error& ErrFailToCreate();
const errors::Error& ErrFailToDelete();
const errors::Error& ErrUnexpectedType();
const errors::Error& ErrFailed();
const errors::Error& ErrTimeout();
const errors::Error& ErrBusy();
const errors::Error& ErrClientAlreadyExists();
const errors::Error& ErrBridgeNotFound();
const errors::Error& ErrBridgeAlreadyExists();
const errors::Error& ErrFailToCreateBridge();
const errors::Error& ErrFailToDeleteBridge();
const errors::Error& ErrPortNotFound();
const errors::Error& ErrPortAlreadyExists();
const errors::Error& ErrFailToCreatePort();
const errors::Error& ErrFailToDeletePort();
const errors::Error& ErrBondNotFound();
const errors::Error& ErrBondAlreadyExists();
const errors::Error& ErrFailToCreateBond();
const errors::Error& ErrFailToDeleteBond();
const errors::Error& ErrIfaceNotInBond();
const errors::Error& ErrLastBondIface();
const errors::Error& ErrInterfaceNotFound();
const errors::Error& ErrInterfaceAlreadyExists();
const errors::Error& ErrFailToCreateInterface();
const errors::Error& ErrFailToDeleteInterface();
const errors::Error& ErrQoSNotFound();
const errors::Error& ErrQoSAlreadyExists();
const errors::Error& ErrQoSIngressNotFound();
const errors::Error& ErrQoSIngressAlreadyExists();
const errors::Error& ErrQueueNotFound();
const errors::Error& ErrQueueAlreadyExists();
const errors::Error& ErrVrfNotFound();
const errors::Error& ErrVrfAlreadyExists();
const errors::Error& ErrMirrorNotFound();
const errors::Error& ErrMirrorAlreadyExists();
const errors::Error& ErrPipelineNotFound();
const errors::Error& ErrPipelineAlreadyExists();
const errors::Error& ErrConnectionNotFound();
const errors::Error& ErrControllerNotFound();
const errors::Error& ErrTableNotFound();
const errors::Error& ErrTableAlreadyExists();
const errors::Error& ErrMeterNotFound();
const errors::Error& ErrMeterAlreadyExists();
const errors::Error& ErrGroupAlreadyExists();
const errors::Error& ErrTransactionNotFound();
const errors::Error& ErrLogTimestampExportNotFound();
const errors::Error& ErrLogTimestampExportAlreadyExists();
const errors::Error& ErrFlowNotFound();
const errors::Error& ErrFlowAlreadyExists();
const errors::Error& ErrClientNotInitialized();
const errors::Error& ErrConnectionToSocketFailed();
const errors::Error& ErrControllerBusy();
const errors::Error& ErrVersionNegotiationFailed();
const errors::Error& ErrSendMessageTimeout();
const errors::Error& ErrReceiveMessageTimeout();
const errors::Error& ErrPipelineNotApplied();
const errors::Error& ErrVersionNotSupported();
const errors::Error& ErrTransactionClosed();
const errors::Error& ErrNothingToReplace();
// A bridge snapshot that cannot be trusted: cut, damaged, or without its
// integrity trailer.
const errors::Error& ErrSnapshotCorrupt();
const errors::Error& ErrNothingToSave();
const errors::Error& ErrPredicateRequired();

}  // namespace corvane::adapter::ovs::errors
