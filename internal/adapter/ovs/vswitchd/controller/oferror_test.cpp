/*
 * Checks OpenFlow error decoding against fixed expectations. Each case runs ParseOpenFlowError or
 * ParseOpenFlowVendorError, compares the message text exactly, and then tests the result with
 * errors::Is against every sentinel, so a decoded error must match the listed sentinels and no
 * others. A second test makes sure no two sentinels share a text.
 */
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::adapter::ovs::vswitchd::controller {
namespace {

using Sentinel = const ::corvane::errors::Error& (*)();

// Every sentinel getter declared in oferror.h, as function pointers. Both tests iterate this list,
// so a sentinel left out here is never checked for false matches and is not counted in the
// distinctness test.
std::vector<Sentinel> AllSentinels() {
  return {ErrHelloFailed,        ErrBadRequest,        ErrBadAction,        ErrBadInstruction,
          ErrBadMatch,           ErrFlowModFailed,     ErrGroupModFailed,   ErrPortModFailed,
          ErrTableModFailed,     ErrQueueOpFailed,     ErrSwitchConfigFailed, ErrRoleRequestFailed,
          ErrMeterModFailed,     ErrUnknownMeter,      ErrMeterExists,      ErrGroupExists,
          ErrTableFeaturesFailed, ErrBadProperty,      ErrAsyncConfigFailed, ErrFlowMonitorFailed,
          ErrBundleFailed,       ErrTLVTableModFailed, ErrResumeFailed,     ErrStatsRequestFailed,
          ErrExperimenterError,  ErrUnknownOpenFlowError};
}

// One expectation. decode is a lambda so each call runs inside the loop under its own trace, text
// is the exact Message(), and matches lists the sentinels errors::Is must accept.
struct Case {
  std::function<::corvane::errors::Error()> decode;
  std::string text;
  std::vector<Sentinel> matches;  // every other sentinel must not match
};

TEST(OpenFlowErrors, TextsAndSentinels) {
  // The cases cover each standard type, codes past the known ones, type 0xffff without an
  // experimenter, types past the last known one, and experimenter errors. Unknown codes print
  // differently by type: (1, 19) gives a bare code=19, while (5, 11) gives unknown code=11. One
  // error can match two sentinels: group mod code 0 matches both ErrGroupModFailed and
  // ErrGroupExists. A vendor error whose type is not 0xffff, like (5, 3) under Nicira, decodes as
  // a standard flow mod error.
  const std::vector<Case> cases = {
      {[] { return ParseOpenFlowError(0, 0); }, "hello failed: incompatible version", {ErrHelloFailed}},
      {[] { return ParseOpenFlowError(1, 6); }, "bad request: bad length", {ErrBadRequest}},
      {[] { return ParseOpenFlowError(1, 19); }, "bad request: code=19", {ErrBadRequest}},
      {[] { return ParseOpenFlowError(2, 17); }, "bad action: invalid meter in action", {ErrBadAction}},
      {[] { return ParseOpenFlowError(3, 2); }, "bad instruction: bad table ID", {ErrBadInstruction}},
      {[] { return ParseOpenFlowError(4, 5); }, "bad match: unsupported wildcard", {ErrBadMatch}},
      {[] { return ParseOpenFlowError(5, 11); }, "flow mod failed: unknown code=11", {ErrFlowModFailed}},
      {[] { return ParseOpenFlowError(5, 65535); }, "flow mod failed: unknown code=65535", {ErrFlowModFailed}},
      {[] { return ParseOpenFlowError(6, 0); }, "group mod failed: group exists", {ErrGroupModFailed, ErrGroupExists}},
      {[] { return ParseOpenFlowError(6, 7); }, "group mod failed: group loop detected", {ErrGroupModFailed}},
      {[] { return ParseOpenFlowError(7, 9); }, "port mod failed: unknown code=9", {ErrPortModFailed}},
      {[] { return ParseOpenFlowError(8, 0); }, "table mod failed: bad table", {ErrTableModFailed}},
      {[] { return ParseOpenFlowError(9, 3); }, "queue op failed: code=3", {ErrQueueOpFailed}},
      {[] { return ParseOpenFlowError(10, 1); }, "switch config failed: bad length", {ErrSwitchConfigFailed}},
      {[] { return ParseOpenFlowError(11, 4); }, "role request failed: role ID already in use", {ErrRoleRequestFailed}},
      {[] { return ParseOpenFlowError(12, 1); }, "meter mod failed: meter exists", {ErrMeterModFailed, ErrMeterExists}},
      {[] { return ParseOpenFlowError(12, 3); }, "meter mod failed: unknown meter", {ErrMeterModFailed, ErrUnknownMeter}},
      {[] { return ParseOpenFlowError(12, 2); }, "meter mod failed: invalid meter", {ErrMeterModFailed}},
      {[] { return ParseOpenFlowError(13, 2); }, "table features failed: code=2", {ErrTableFeaturesFailed}},
      {[] { return ParseOpenFlowError(13, 4); }, "table features failed: code=4", {ErrTableFeaturesFailed}},
      {[] { return ParseOpenFlowError(13, 5); }, "table features failed: permission denied", {ErrTableFeaturesFailed}},
      {[] { return ParseOpenFlowError(13, 10); }, "table features failed: too many tables", {ErrTableFeaturesFailed}},
      {[] { return ParseOpenFlowError(14, 8); }, "bad property: permission denied", {ErrBadProperty}},
      {[] { return ParseOpenFlowError(15, 0); }, "async config failed: invalid", {ErrAsyncConfigFailed}},
      {[] { return ParseOpenFlowError(16, 7); }, "flow monitor failed: invalid output port or group", {ErrFlowMonitorFailed}},
      {[] { return ParseOpenFlowError(17, 13); }, "bundle failed: message in bundle failed", {ErrBundleFailed}},
      {[] { return ParseOpenFlowError(18, 1); }, "unknown OpenFlow error: type=18 code=1", {ErrUnknownOpenFlowError}},
      {[] { return ParseOpenFlowError(0xfffe, 0); }, "unknown OpenFlow error: type=65534 code=0", {ErrUnknownOpenFlowError}},
      {[] { return ParseOpenFlowError(0xffff, 5); }, "experimenter error: code=5", {ErrExperimenterError}},
      // Experimenter errors.
      {[] { return ParseOpenFlowVendorError(5, 3, kNiciraExperimenter); }, "flow mod failed: overlapping entries", {ErrFlowModFailed}},
      {[] { return ParseOpenFlowVendorError(0xffff, 15, kNiciraExperimenter); },
       "bad action: conjunction(id,k/n) must be the only action and satisfy 1<=k<=n, 2<=n<=64", {ErrBadAction}},
      {[] { return ParseOpenFlowVendorError(0xffff, 14, kNiciraExperimenter); }, "experimenter error: code=14", {ErrExperimenterError}},
      {[] { return ParseOpenFlowVendorError(0xffff, 24, kNiciraExperimenter); }, "experimenter error: code=24", {ErrExperimenterError}},
      {[] { return ParseOpenFlowVendorError(0xffff, 43, kNiciraExperimenter); },
       "bad match: match requires connection-tracking support", {ErrBadMatch}},
      {[] { return ParseOpenFlowVendorError(0xffff, 38, kNiciraExperimenter); }, "tlv table mod failed: TLV mapping in use", {ErrTLVTableModFailed}},
      {[] { return ParseOpenFlowVendorError(0xffff, 3, kONFExperimenter); }, "bundle failed: bundle already exists", {ErrBundleFailed}},
      {[] { return ParseOpenFlowVendorError(0xffff, 19, kONFExperimenter); }, "bundle failed: unknown code=19", {ErrBundleFailed}},
      {[] { return ParseOpenFlowVendorError(0xffff, 2, 0xAB); }, "experimenter error: experimenter=0xab code=2", {ErrExperimenterError}},
  };
  // Every sentinel is tried for every case, not only the listed ones, so an error matching too
  // many sentinels fails just as one matching too few does.
  for (const auto& c : cases) {
    auto err = c.decode();
    // The lambdas print nothing themselves, so SCOPED_TRACE labels each failure below with the
    // expected text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(err.Message(), c.text);
    for (Sentinel s : AllSentinels()) {
      // want is true only for sentinels named in matches. Comparing function pointers works
      // because each sentinel has exactly one getter.
      bool want = std::find(c.matches.begin(), c.matches.end(), s) != c.matches.end();
      // The failure note prints the sentinel's own Message(), which names the sentinel that
      // disagreed.
      EXPECT_EQ(::corvane::errors::Is(err, s()), want) << "sentinel " << s().Message();
    }
  }
}

TEST(OpenFlowErrors, SentinelTextsAreDistinct) {
  std::set<std::string> texts;
  // The set collapses equal texts, so any two sentinels with the same Message() leave it smaller
  // than the 26 getters AllSentinels returns.
  for (Sentinel s : AllSentinels()) texts.insert(s().Message());
  EXPECT_EQ(texts.size(), AllSentinels().size());
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd::controller
