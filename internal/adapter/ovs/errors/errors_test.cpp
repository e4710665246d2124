/*
 * Checks the switch error vocabulary through the container's public operations. It checks each
 * value's message text and which bases and kind values errors::Is must and must not match it
 * against. It also checks that every call returns one shared value that wraps its base directly,
 * and that further wrapping or formatting keeps every value of the chain matchable.
 */
#include "internal/adapter/ovs/errors/errors.h"

#include <gtest/gtest.h>

namespace corvane::adapter::ovs::errors {
namespace {

using errors::Is;

// Table-driven: each value must match itself and every entry of `matches`, and none of `misses`;
// an empty list asserts nothing. The bond values chain through the bond kind to the base, so
// ErrLastBondIface must match two values.
TEST(Vocabulary, TextsAndChains) {
  struct Case {
    const errors::Error& value;
    std::string text;
    std::vector<const errors::Error*> matches;
    std::vector<const errors::Error*> misses;
  };
  std::vector<Case> cases = {
      {ErrBridgeNotFound(), "bridge not found", {&ErrNotFound()}, {&ErrPortNotFound(), &ErrAlreadyExists()}},
      {ErrFailToCreateBridge(), "fail to create bridge", {&ErrFailToCreate()}, {&ErrFailToDelete()}},
      {ErrFailToDeleteInterface(), "fail to delete interface", {&ErrFailToDelete()}, {&ErrFailToCreate()}},
      {ErrQoSIngressNotFound(), "qos ingress not found", {&ErrNotFound()}, {&ErrQoSNotFound()}},
      {ErrQoSAlreadyExists(), "qos already exists", {&ErrAlreadyExists()}, {&ErrNotFound()}},
      {ErrLogTimestampExportNotFound(), "LogTimestampExport not found", {&ErrNotFound()}, {}},
      {ErrFlowNotFound(), "flow not found", {&ErrNotFound()}, {&ErrFlowAlreadyExists()}},
      {ErrClientAlreadyExists(), "client already exists", {&ErrAlreadyExists()}, {}},
      {ErrClientNotInitialized(), "client not initialized", {&ErrNotInitialized()}, {}},
      {ErrConnectionToSocketFailed(), "connection to socket failed", {&ErrFailed()}, {&ErrTimeout()}},
      {ErrVersionNegotiationFailed(), "version negotiation failed", {&ErrFailed()}, {}},
      {ErrControllerBusy(), "controller is busy", {&ErrBusy()}, {}},
      {ErrSendMessageTimeout(), "send message timeout", {&ErrTimeout()}, {&ErrFailed()}},
      {ErrReceiveMessageTimeout(), "receive message timeout", {&ErrTimeout()}, {}},
      {ErrLastBondIface(),
       "fail to delete bond: cannot delete last interface from bond",
       {&ErrFailToDeleteBond(), &ErrFailToDelete()},
       {&ErrIfaceNotInBond()}},
      {ErrIfaceNotInBond(), "fail to delete bond: iface does not belong to bond", {&ErrFailToDeleteBond()}, {}},
      {ErrPipelineNotApplied(), "pipeline is not applied to switch", {}, {&ErrNotFound(), &ErrFailed()}},
      {ErrNothingToReplace(), "nothing to replace", {}, {&ErrNotFound()}},
      {ErrPredicateRequired(), "predicate required", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.Message(), c.text);
    EXPECT_TRUE(Is(c.value, c.value)) << c.text;
    for (const auto* m : c.matches) EXPECT_TRUE(Is(c.value, *m)) << c.text << " should match " << m->Message();
    for (const auto* m : c.misses) EXPECT_FALSE(Is(c.value, *m)) << c.text << " should not match " << m->Message();
  }
}

// SameAs on two calls shows there is one value per name. The kind value unwraps to exactly one
// error, its base, and a base unwraps to nothing.
TEST(Vocabulary, ValuesAreSharedAndWrapTheBaseItself) {
  EXPECT_TRUE(ErrBridgeNotFound().SameAs(ErrBridgeNotFound()));
  ASSERT_EQ(ErrBridgeNotFound().Unwrap().size(), 1u);
  EXPECT_TRUE(ErrBridgeNotFound().Unwrap()[0]->SameAs(ErrNotFound()));
  EXPECT_TRUE(ErrNotFound().Unwrap().empty());
  EXPECT_FALSE(ErrNotFound().HasFrames());
  EXPECT_TRUE(ErrFailed().HasFrames());  // container bases carry the frames of their making
}

TEST(Vocabulary, FurtherWrappingKeepsTheChain) {
  // A name conflict at bridge creation: both kinds stay visible.
  auto err = errors::Wrap(ErrFailToCreateBridge(), ErrPortAlreadyExists());
  EXPECT_EQ(err.Message(), "fail to create bridge: port already exists");
  for (const auto* m : {&ErrFailToCreateBridge(), &ErrFailToCreate(), &ErrPortAlreadyExists(), &ErrAlreadyExists()}) {
    EXPECT_TRUE(Is(err, *m)) << m->Message();
  }
  // Is matches values one by one, not combinations of them: the chain holds the bridge kind and
  // the already-exists base, yet not the single value that names both.
  EXPECT_FALSE(Is(err, ErrBridgeAlreadyExists()));
  // Errorf with error arguments both formats their messages into the text and keeps them
  // matchable, as the ErrNotFound check shows.
  auto read = errors::Errorf("{}: {}", ErrBridgeNotFound(), errors::Error("connection reset"));
  EXPECT_EQ(read.Message(), "bridge not found: connection reset");
  EXPECT_TRUE(Is(read, ErrNotFound()));
}

}  // namespace
}  // namespace corvane::adapter::ovs::errors
