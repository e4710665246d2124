// The switch's OpenFlow error messages as error values: one sentinel per
// kind of failure, so callers test with errors::Is, and fixed texts for the
// codes of every standard error type and of the Nicira and ONF experimenters.
#pragma once

#include <cstdint>

#include "pkg/errors/error.h"
#include "pkg/quarnel/common/header.h"

namespace corvane::adapter::ovs::vswitchd::controller {

const errors::Error& ErrHelloFailed();
const errors::Error& ErrBadRequest();
const errors::Error& ErrBadAction();
const errors::Error& ErrBadInstruction();
const errors::Error& ErrBadMatch();
const errors::Error& ErrFlowModFailed();
const errors::Error& ErrGroupModFailed();
const errors::Error& ErrPortModFailed();
const errors::Error& ErrTableModFailed();
const errors::Error& ErrQueueOpFailed();
const errors::Error& ErrSwitchConfigFailed();
const errors::Error& ErrRoleRequestFailed();
const errors::Error& ErrMeterModFailed();
const errors::Error& ErrUnknownMeter();
const errors::Error& ErrMeterExists();
const errors::Error& ErrGroupExists();
const errors::Error& ErrTableFeaturesFailed();
const errors::Error& ErrBadProperty();
const errors::Error& ErrAsyncConfigFailed();
const errors::Error& ErrFlowMonitorFailed();
const errors::Error& ErrBundleFailed();
const errors::Error& ErrTLVTableModFailed();
const errors::Error& ErrResumeFailed();
const errors::Error& ErrStatsRequestFailed();
const errors::Error& ErrExperimenterError();
const errors::Error& ErrUnknownOpenFlowError();

inline constexpr uint32_t kNiciraExperimenter = 0x2320;
inline constexpr uint32_t kONFExperimenter = 0x4F4E4600;

// The error of a (type, code) pair; never fails.
errors::Error ParseOpenFlowError(uint16_t type, uint16_t code);
// The error of an experimenter error; a type other than 0xffff is decoded
// as ParseOpenFlowError does, whatever the experimenter.
errors::Error ParseOpenFlowVendorError(uint16_t type, uint16_t code, uint32_t experimenter);

// A version 6 header with a fresh xid from the process-wide counter, for
// messages added to a bundle without one.
quarnel::common::Header NewPackageHeader();

}  // namespace corvane::adapter::ovs::vswitchd::controller
