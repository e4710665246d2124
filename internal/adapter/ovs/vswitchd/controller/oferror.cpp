/*
 * Turns the (type, code) pair of an OpenFlow ERROR message, and experimenter errors, into an
 * `errors::Error` that names one of a fixed set of sentinel errors plus a readable reason. The
 * sentinels are built once in a single function-local `Sentinels` object reached through `S()`,
 * and each public `ErrX()` accessor returns a reference into that object. Each standard error type
 * has a `TypeDecoder`: an accessor for its sentinel, a table from code to text, and a rule for
 * codes the table lacks. `Decode` turns a decoder and a code into the final error.
 * `ParseOpenFlowError` picks the decoder by type, and `ParseOpenFlowVendorError` adds the
 * experimenter path for type 0xffff, using either the Nicira table or the bundle table.
 */
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"

#include <map>
#include <string_view>
#include <utility>

#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {

namespace {

// Holds one sentinel per error family. Each member is made by `errors::New` with a fixed message,
// in declaration order, when `S()` first builds the object. The accessors below return references
// to these members, so the members must live as long as the program does.
struct Sentinels {
  errors::Error HelloFailed = errors::New("hello failed");
  errors::Error BadRequest = errors::New("bad request");
  errors::Error BadAction = errors::New("bad action");
  errors::Error BadInstruction = errors::New("bad instruction");
  errors::Error BadMatch = errors::New("bad match");
  errors::Error FlowModFailed = errors::New("flow mod failed");
  errors::Error GroupModFailed = errors::New("group mod failed");
  errors::Error PortModFailed = errors::New("port mod failed");
  errors::Error TableModFailed = errors::New("table mod failed");
  errors::Error QueueOpFailed = errors::New("queue op failed");
  errors::Error SwitchConfigFailed = errors::New("switch config failed");
  errors::Error RoleRequestFailed = errors::New("role request failed");
  errors::Error MeterModFailed = errors::New("meter mod failed");
  errors::Error UnknownMeter = errors::New("unknown meter");
  errors::Error MeterExists = errors::New("meter exists");
  errors::Error GroupExists = errors::New("group exists");
  errors::Error TableFeaturesFailed = errors::New("table features failed");
  errors::Error BadProperty = errors::New("bad property");
  errors::Error AsyncConfigFailed = errors::New("async config failed");
  errors::Error FlowMonitorFailed = errors::New("flow monitor failed");
  errors::Error BundleFailed = errors::New("bundle failed");
  errors::Error TLVTableModFailed = errors::New("tlv table mod failed");
  errors::Error ResumeFailed = errors::New("resume failed");
  errors::Error StatsRequestFailed = errors::New("stats request failed");
  errors::Error ExperimenterError = errors::New("experimenter error");
  errors::Error UnknownOpenFlowError = errors::New("unknown OpenFlow error");
};

// Builds the `Sentinels` object on the first call, with C++ static-local initialization, and
// returns the same object on every call after that. This avoids depending on the order in which
// statics in other files are initialized.
const Sentinels& S() {
  static const Sentinels s;
  return s;
}

// Made at program start, before any connection exists.
[[maybe_unused]] const Sentinels& kInitSentinels = S();

using CodeTable = std::map<uint16_t, std::string_view>;

// How a code that a type's table does not list is written.
enum class Fallback { kCode, kUnknownCode };

// One entry per standard OpenFlow error type. `sentinel` stores an accessor function rather than
// the error itself, so `Decode` reaches the shared `Sentinels` object through `S()` only when it
// runs. `fallback` only chooses the wording for codes missing from `codes`.
struct TypeDecoder {
  const errors::Error& (*sentinel)();
  Fallback fallback;
  CodeTable codes;
};

// Looks up `code` in the decoder's table with `std::map::find`. A hit formats the sentinel, then
// ": ", then the table text, so bad-request code 6 gives the bad-request sentinel followed by ":
// bad length". A miss with code 99 gives ": code=99" under `kCode`, or ": unknown code=99" under
// `kUnknownCode`. The sentinel always comes first, and no input makes this fail.
errors::Error Decode(const TypeDecoder& d, uint16_t code) {
  const errors::Error& base = d.sentinel();
  auto it = d.codes.find(code);
  if (it != d.codes.end()) return errors::Errorf("{}: {}", base, it->second);
  if (d.fallback == Fallback::kCode) return errors::Errorf("{}: code={}", base, code);
  return errors::Errorf("{}: unknown code={}", base, code);
}

// Each `parse...Error` function only returns its decoder; it does not parse anything. The decoder
// is a function-local static, built on the first call, which also names the matching `ErrX`
// accessor as its sentinel source.
const TypeDecoder& parseHelloError() {
  static const TypeDecoder d{ErrHelloFailed, Fallback::kCode,
                             {{0, "incompatible version"}, {1, "permission denied"}}};
  return d;
}

// Codes 0 to 18 are listed without gaps. Any code above 18 falls back to the "code=N" form.
const TypeDecoder& parseBadRequestError() {
  static const TypeDecoder d{ErrBadRequest, Fallback::kCode,
                             {{0, "bad version"},
                              {1, "bad type"},
                              {2, "stats or multipart type unsupported"},
                              {3, "experimenter or vendor not supported"},
                              {4, "experimenter subtype not supported"},
                              {5, "permission denied"},
                              {6, "bad length"},
                              {7, "empty buffer ID"},
                              {8, "unknown buffer ID"},
                              {9, "bad table ID"},
                              {10, "controller has secondary role"},
                              {11, "invalid or missing port"},
                              {12, "invalid packet-out payload"},
                              {13, "multipart buffer overflow"},
                              {14, "multipart request timeout"},
                              {15, "multipart reply timeout"},
                              {16, "bundle features scheduling update failed"},
                              {17, "match must use pipeline fields only"},
                              {18, "unspecified error"}}};
  return d;
}

const TypeDecoder& parseBadActionError() {
  static const TypeDecoder d{ErrBadAction, Fallback::kCode,
                             {{0, "unsupported action type"},
                              {1, "invalid action length"},
                              {2, "unknown experimenter or vendor"},
                              {3, "unknown experimenter action type"},
                              {4, "invalid output port"},
                              {5, "invalid action argument"},
                              {6, "permission denied"},
                              {7, "too many actions"},
                              {8, "invalid output queue"},
                              {9, "bad output group"},
                              {10, "action prerequisites not met"},
                              {11, "unsupported action order"},
                              {12, "unsupported tag or encapsulation"},
                              {13, "unknown set-field type"},
                              {14, "invalid set-field length"},
                              {15, "invalid set-field value"},
                              {16, "invalid set-field mask"},
                              {17, "invalid meter in action"}}};
  return d;
}

const TypeDecoder& parseBadInstructionError() {
  static const TypeDecoder d{ErrBadInstruction, Fallback::kCode,
                             {{0, "unknown instruction type"},
                              {1, "unsupported instruction"},
                              {2, "bad table ID"},
                              {3, "unsupported metadata"},
                              {4, "unsupported metadata mask"},
                              {5, "bad experimenter ID"},
                              {6, "bad experimenter type"},
                              {7, "bad length"},
                              {8, "permission denied"},
                              {9, "dup instruction"}}};
  return d;
}

const TypeDecoder& parseBadMatchError() {
  static const TypeDecoder d{ErrBadMatch, Fallback::kCode,
                             {{0, "bad type"},
                              {1, "bad length"},
                              {2, "bad tag"},
                              {3, "invalid DL address mask"},
                              {4, "invalid NW address mask"},
                              {5, "unsupported wildcard"},
                              {6, "unsupported match field"},
                              {7, "unsupported field value"},
                              {8, "unsupported field mask"},
                              {9, "field prerequisite not met"},
                              {10, "duplicate field"},
                              {11, "permission denied"}}};
  return d;
}

// Flow-mod codes outside 0 to 10 use the "unknown code=N" wording, because this decoder sets
// `kUnknownCode`.
const TypeDecoder& parseFlowModError() {
  static const TypeDecoder d{ErrFlowModFailed, Fallback::kUnknownCode,
                             {{0, "unknown error"},
                              {1, "table full"},
                              {2, "bad table ID"},
                              {3, "overlapping entries"},
                              {4, "permission denied"},
                              {5, "unsupported idle or hard timeout"},
                              {6, "bad command"},
                              {7, "bad flags"},
                              {8, "can't synchronize"},
                              {9, "bad priority"},
                              {10, "synchronized flow entry is read only"}}};
  return d;
}

// Code 0 is deliberately absent from this table. `ParseOpenFlowError` handles group-mod code 0
// before it reaches `Decode`, mapping it to the group-exists sentinel. Codes of 17 or above fall
// back to "unknown code=N".
const TypeDecoder& parseGroupModError() {
  static const TypeDecoder d{ErrGroupModFailed, Fallback::kUnknownCode,
                             {{1, "invalid group"},
                              {2, "weight unsupported"},
                              {3, "out of groups"},
                              {4, "out of buckets"},
                              {5, "chaining unsupported"},
                              {6, "watch unsupported"},
                              {7, "group loop detected"},
                              {8, "unknown group"},
                              {9, "chained group not allowed"},
                              {10, "bad type"},
                              {11, "bad command"},
                              {12, "bad bucket"},
                              {13, "bad watch port or group"},
                              {14, "permission denied"},
                              {15, "unknown bucket"},
                              {16, "bucket already exists"}}};
  return d;
}

const TypeDecoder& parsePortModError() {
  static const TypeDecoder d{ErrPortModFailed, Fallback::kUnknownCode,
                             {{0, "bad port"},
                              {1, "bad hardware address"},
                              {2, "bad config"},
                              {3, "bad advertise"},
                              {4, "permission denied"}}};
  return d;
}

const TypeDecoder& parseTableModError() {
  static const TypeDecoder d{ErrTableModFailed, Fallback::kUnknownCode,
                             {{0, "bad table"}, {1, "bad config"}, {2, "permission denied"}}};
  return d;
}

const TypeDecoder& parseQueueOpError() {
  static const TypeDecoder d{ErrQueueOpFailed, Fallback::kCode,
                             {{0, "bad port"}, {1, "bad queue"}, {2, "permission denied"}}};
  return d;
}

const TypeDecoder& parseSwitchConfigError() {
  static const TypeDecoder d{ErrSwitchConfigFailed, Fallback::kCode,
                             {{0, "bad flags"}, {1, "bad length"}, {2, "permission denied"}}};
  return d;
}

const TypeDecoder& parseRoleRequestError() {
  static const TypeDecoder d{ErrRoleRequestFailed, Fallback::kUnknownCode,
                             {{0, "stale request"},
                              {1, "unsupported role"},
                              {2, "bad role"},
                              {3, "role ID unsupported"},
                              {4, "role ID already in use"}}};
  return d;
}

// Codes 1 and 3 are absent because `ParseOpenFlowError` maps them to the meter-exists and
// unknown-meter sentinels first. Code 2 still reads as "invalid meter" from this table.
const TypeDecoder& parseMeterModError() {
  static const TypeDecoder d{ErrMeterModFailed, Fallback::kUnknownCode,
                             {{0, "unknown error"},
                              {2, "invalid meter"},
                              {4, "bad command"},
                              {5, "bad flags"},
                              {6, "bad rate"},
                              {7, "bad burst"},
                              {8, "bad band"},
                              {9, "bad band value"},
                              {10, "out of meters"},
                              {11, "out of bands"}}};
  return d;
}

// Codes 2 to 4 are not listed, so a table-features error with one of those codes comes out as
// "code=N" under the table-features sentinel.
const TypeDecoder& parseTableFeaturesError() {
  static const TypeDecoder d{ErrTableFeaturesFailed, Fallback::kCode,
                             {{0, "bad table"},
                              {1, "bad metadata"},
                              {5, "permission denied"},
                              {6, "bad capability"},
                              {7, "bad max entries"},
                              {8, "bad features"},
                              {9, "bad command"},
                              {10, "too many tables"}}};
  return d;
}

const TypeDecoder& parseBadPropertyError() {
  static const TypeDecoder d{ErrBadProperty, Fallback::kCode,
                             {{0, "unsupported property type"},
                              {1, "invalid property length"},
                              {2, "unsupported property value"},
                              {3, "too many properties"},
                              {4, "duplicate property type"},
                              {5, "unknown experimenter for property"},
                              {6, "unknown experimenter property type"},
                              {7, "unknown experimenter property value"},
                              {8, "permission denied"}}};
  return d;
}

const TypeDecoder& parseAsyncConfigError() {
  static const TypeDecoder d{ErrAsyncConfigFailed, Fallback::kCode,
                             {{0, "invalid"}, {1, "unsupported"}, {2, "permission denied"}}};
  return d;
}

const TypeDecoder& parseFlowMonitorError() {
  static const TypeDecoder d{ErrFlowMonitorFailed, Fallback::kCode,
                             {{0, "unknown"},
                              {1, "monitor exists"},
                              {2, "invalid monitor"},
                              {3, "unknown monitor"},
                              {4, "bad command"},
                              {5, "bad flags"},
                              {6, "bad table ID"},
                              {7, "invalid output port or group"}}};
  return d;
}

// Shared by two paths: standard error type 17, and experimenter errors whose experimenter is
// `kONFExperimenter`. An unlisted code reads "unknown code=N".
const TypeDecoder& parseBundleError() {
  static const TypeDecoder d{ErrBundleFailed, Fallback::kUnknownCode,
                             {{0, "unknown error"},
                              {1, "permission denied"},
                              {2, "bad bundle ID"},
                              {3, "bundle already exists"},
                              {4, "bundle already closed"},
                              {5, "out of bundle IDs"},
                              {6, "unsupported bundle control type"},
                              {7, "unsupported bundle flags"},
                              {8, "message has invalid length"},
                              {9, "inconsistent or duplicate XID"},
                              {10, "unsupported message in bundle"},
                              {11, "message conflict in bundle"},
                              {12, "too many messages in bundle"},
                              {13, "message in bundle failed"},
                              {14, "bundle operation timed out"},
                              {15, "bundle is locking a resource"},
                              {16, "scheduled commit not supported"},
                              {17, "scheduled commit time too far in future"},
                              {18, "scheduled commit time already passed"}}};
  return d;
}

// One Nicira vendor code. Unlike a `TypeDecoder`, each entry carries its own sentinel accessor, so
// vendor codes can land under any family, such as bad request, bad action, flow mod or TLV table
// mod.
struct NiciraCode {
  const errors::Error& (*sentinel)();
  std::string_view text;
};

// Nicira vendor codes mapped to a sentinel and a reason, built once on the first call. The table
// has gaps, for example 1, 6 to 8, 14 and 24 to 33. Codes in those gaps are handled by the caller
// as a generic experimenter error.
const std::map<uint16_t, NiciraCode>& NiciraCodes() {
  static const std::map<uint16_t, NiciraCode> codes = {
      {2, {ErrBadRequest, "invalid NXM flow match"}},
      {3, {ErrBadRequest, "invalid or unsupported NXM field"}},
      {4, {ErrBadRequest, "must-be-zero field had nonzero value"}},
      {5, {ErrBadRequest, "invalid ofp_port_status reason"}},
      {9, {ErrBadRequest, "invalid flow monitor event"}},
      {10, {ErrBadRequest, "error cannot be represented in this OpenFlow version"}},
      {11, {ErrBadAction, "must-be-zero action argument had nonzero value"}},
      {12, {ErrFlowModFailed, "generic hardware error"}},
      {13, {ErrFlowModFailed, "invalid table ID in Nicira flow mod"}},
      {15, {ErrBadAction, "conjunction(id,k/n) must be the only action and satisfy 1<=k<=n, 2<=n<=64"}},
      {16, {ErrTLVTableModFailed, "TLV table mod command not recognized"}},
      {17, {ErrTLVTableModFailed, "invalid TLV option length"}},
      {18, {ErrTLVTableModFailed, "TLV field index out of range"}},
      {19, {ErrTLVTableModFailed, "TLV table is full"}},
      {20, {ErrTLVTableModFailed, "TLV field index already mapped"}},
      {21, {ErrTLVTableModFailed, "duplicate TLV mapping"}},
      {22, {ErrBundleFailed, "inner and outer message versions differ"}},
      {23, {ErrQueueOpFailed, "system error retrieving queue details"}},
      {34, {ErrResumeFailed, "resume extension not supported by datapath"}},
      {35, {ErrResumeFailed, "resume continuation is stale"}},
      {36, {ErrStatsRequestFailed, "protocol not configured on this switch"}},
      {37, {ErrFlowModFailed, "invalid variable-length TLV field"}},
      {38, {ErrTLVTableModFailed, "TLV mapping in use"}},
      {39, {ErrBadAction, "unsupported packet type for encap/decap"}},
      {40, {ErrBadAction, "unrecognized encap or decap property"}},
      {41, {ErrBadAction, "invalid encap or decap property"}},
      {42, {ErrBadAction, "action requires connection-tracking support"}},
      {43, {ErrBadMatch, "match requires connection-tracking support"}},
      {44, {ErrTableFeaturesFailed, "table specified multiple times"}},
  };
  return codes;
}

}  // namespace

// Every accessor returns a reference to a member of the single `S()` object, so repeated calls
// yield the same object at the same address.
const errors::Error& ErrHelloFailed() { return S().HelloFailed; }
const errors::Error& ErrBadRequest() { return S().BadRequest; }
const errors::Error& ErrBadAction() { return S().BadAction; }
const errors::Error& ErrBadInstruction() { return S().BadInstruction; }
const errors::Error& ErrBadMatch() { return S().BadMatch; }
const errors::Error& ErrFlowModFailed() { return S().FlowModFailed; }
const errors::Error& ErrGroupModFailed() { return S().GroupModFailed; }
const errors::Error& ErrPortModFailed() { return S().PortModFailed; }
const errors::Error& ErrTableModFailed() { return S().TableModFailed; }
const errors::Error& ErrQueueOpFailed() { return S().QueueOpFailed; }
const errors::Error& ErrSwitchConfigFailed() { return S().SwitchConfigFailed; }
const errors::Error& ErrRoleRequestFailed() { return S().RoleRequestFailed; }
const errors::Error& ErrMeterModFailed() { return S().MeterModFailed; }
const errors::Error& ErrUnknownMeter() { return S().UnknownMeter; }
const errors::Error& ErrMeterExists() { return S().MeterExists; }
const errors::Error& ErrGroupExists() { return S().GroupExists; }
const errors::Error& ErrTableFeaturesFailed() { return S().TableFeaturesFailed; }
const errors::Error& ErrBadProperty() { return S().BadProperty; }
const errors::Error& ErrAsyncConfigFailed() { return S().AsyncConfigFailed; }
const errors::Error& ErrFlowMonitorFailed() { return S().FlowMonitorFailed; }
const errors::Error& ErrBundleFailed() { return S().BundleFailed; }
const errors::Error& ErrTLVTableModFailed() { return S().TLVTableModFailed; }
const errors::Error& ErrResumeFailed() { return S().ResumeFailed; }
const errors::Error& ErrStatsRequestFailed() { return S().StatsRequestFailed; }
const errors::Error& ErrExperimenterError() { return S().ExperimenterError; }
const errors::Error& ErrUnknownOpenFlowError() { return S().UnknownOpenFlowError; }

// Dispatches on the ERROR message's type. Types 0 to 17 go through their decoders, with special
// cases for type 6 and type 12. Type 0xffff reports only the code, because this signature carries
// no experimenter id. Any other type, such as type 18 with code 0, yields the
// unknown-OpenFlow-error sentinel followed by ": type=18 code=0".
errors::Error ParseOpenFlowError(uint16_t type, uint16_t code) {
  switch (type) {
    case 0: return Decode(parseHelloError(), code);
    case 1: return Decode(parseBadRequestError(), code);
    case 2: return Decode(parseBadActionError(), code);
    case 3: return Decode(parseBadInstructionError(), code);
    case 4: return Decode(parseBadMatchError(), code);
    case 5: return Decode(parseFlowModError(), code);
    // Group-mod code 0 is checked before the table lookup, because the table has no entry for it.
    // The result puts the group-exists sentinel where the reason text would go, after the
    // group-mod sentinel.
    case 6:
      if (code == 0) return errors::Errorf("{}: {}", ErrGroupModFailed(), ErrGroupExists());
      return Decode(parseGroupModError(), code);
    case 7: return Decode(parsePortModError(), code);
    case 8: return Decode(parseTableModError(), code);
    case 9: return Decode(parseQueueOpError(), code);
    case 10: return Decode(parseSwitchConfigError(), code);
    case 11: return Decode(parseRoleRequestError(), code);
    // Meter-mod code 1 becomes meter-exists and code 3 becomes unknown-meter, both placed after
    // the meter-mod sentinel. For example, type 12 with code 3 yields the meter-mod sentinel
    // followed by the unknown-meter sentinel. All other meter codes go through the table.
    case 12:
      if (code == 1) return errors::Errorf("{}: {}", ErrMeterModFailed(), ErrMeterExists());
      if (code == 3) return errors::Errorf("{}: {}", ErrMeterModFailed(), ErrUnknownMeter());
      return Decode(parseMeterModError(), code);
    case 13: return Decode(parseTableFeaturesError(), code);
    case 14: return Decode(parseBadPropertyError(), code);
    case 15: return Decode(parseAsyncConfigError(), code);
    case 16: return Decode(parseFlowMonitorError(), code);
    case 17: return Decode(parseBundleError(), code);
    // Type 0xffff is the experimenter type. Here the result holds only the code, for example ":
    // code=5"; `ParseOpenFlowVendorError` is the path that also looks at the experimenter id.
    case 0xffff: return errors::Errorf("{}: code={}", ErrExperimenterError(), code);
    default: return errors::Errorf("{}: type={} code={}", ErrUnknownOpenFlowError(), type, code);
  }
}

// Accepts every input that `ParseOpenFlowError` accepts: any type other than 0xffff is passed
// straight to it and `experimenter` is ignored. For type 0xffff, a listed Nicira code takes its
// own sentinel and text. An unlisted Nicira code gives the experimenter sentinel with "code=N",
// without the experimenter id.
errors::Error ParseOpenFlowVendorError(uint16_t type, uint16_t code, uint32_t experimenter) {
  if (type != 0xffff) return ParseOpenFlowError(type, code);
  if (experimenter == kNiciraExperimenter) {
    auto it = NiciraCodes().find(code);
    if (it == NiciraCodes().end()) return errors::Errorf("{}: code={}", ErrExperimenterError(), code);
    return errors::Errorf("{}: {}", it->second.sentinel(), it->second.text);
  }
  // ONF experimenter errors are read with the standard bundle table. Code 2, for example, gives
  // the bundle-failed sentinel with "bad bundle ID", and a code such as 40 gives "unknown
  // code=40".
  if (experimenter == kONFExperimenter) return Decode(parseBundleError(), code);
  // Any other experimenter id is printed in hex together with the code. For example, experimenter
  // 0xabc with code 5 gives the experimenter sentinel followed by ": experimenter=0xabc code=5".
  return errors::Errorf("{}: experimenter=0x{:x} code={}", ErrExperimenterError(), experimenter, code);
}

// The generator is made once, on the first call, from the OpenFlow 1.5 version constant. Each call
// to `NewPackageHeader` then invokes that single generator to produce the next header.
quarnel::common::Header NewPackageHeader() {
  static const quarnel::common::HeaderGenerator generator =
      quarnel::common::NewHeaderGenerator(quarnel::openflow15::kVersion);
  return generator();
}

}  // namespace corvane::adapter::ovs::vswitchd::controller
