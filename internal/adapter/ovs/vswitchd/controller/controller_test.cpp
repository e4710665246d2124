// The connection against a small fake switch: bundles on the wire, error
// attribution, time-outs, keep-alive, hand-over and the connection's end.
#include "internal/adapter/ovs/vswitchd/controller/controller.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/fake_switch_test.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {
namespace {

namespace of = ::corvane::quarnel::openflow15;
namespace ovserr = ::corvane::adapter::ovs::errors;
using ::corvane::errors::Error;
using ::corvane::errors::Is;
using testing::ErrorFrame;
using testing::FakeSwitch;
using testing::Frame;
using testing::U16;
using testing::U32;
using testing::Xid;
using namespace std::chrono_literals;

// Builds a version-6 controller on the fake switch's socket and waits until it is ready, so each
// test starts after the hello exchange; options default to the controller's own.
std::shared_ptr<Controller> Connect(const FakeSwitch& sw, Controller::Options options = {}) {
  auto c = Controller::NewController(context::Context::Background(), 6, sw.path(), options);
  c->IsReady(context::Context::Background());
  return c;
}

// Byte 1 of an OpenFlow header is the message type, so this keeps the frames of one type in the
// order the switch read them.
std::vector<Bytes> OfType(const std::vector<Bytes>& frames, uint8_t type) {
  std::vector<Bytes> out;
  for (auto& f : frames)
    if (f[1] == type) out.push_back(f);
  return out;
}

// Returns the text of a thrown Error, or an empty string when fn returns normally; exceptions of
// other types pass through.
std::string Catch(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.Message();
  }
  return "";
}

// Whether fn throws an error that matches target.
bool FailsWith(const std::function<void()>& fn, const Error& target) {
  try {
    fn();
  } catch (const Error& e) {
    return Is(e, target);
  }
  // Returning normally counts as not failing.
  return false;
}

TEST(Bundles, OnTheWire) {
  FakeSwitch sw;
  auto c = Connect(sw);
  auto ctx = context::Context::Background();

  auto with_xid = of::NewFlowMod();
  with_xid->Header.Xid = 77;
  auto without = of::NewFlowMod();
  without->Header.Xid = 0;
  Bundle b;
  b.AddFlow(with_xid).AddFlow(without).AddMeter(of::NewMeterMod());
  b.EnableAtomic();  // after the additions: only the control messages carry it
  c->BundleTransact(ctx, b);
  EXPECT_EQ(b.ID(), 1u);

  auto frames = sw.Received();
  std::vector<uint8_t> types;
  for (auto& f : frames) types.push_back(f[1]);
  // Hello, bundle OPEN, three wrapped members, one barrier, then COMMIT: members are written only
  // when the bundle runs, and the barrier goes out before the commit.
  EXPECT_EQ(types, (std::vector<uint8_t>{0, 33, 34, 34, 34, 20, 33}));
  auto ctrl = OfType(frames, 33);
  EXPECT_EQ(U32(ctrl[0], 8), 1u);           // bundle id
  EXPECT_EQ(U16(ctrl[0], 12), 0);           // OPEN
  EXPECT_EQ(U16(ctrl[0], 14), 1);           // ATOMIC
  EXPECT_EQ(U16(ctrl[1], 12), 4);           // COMMIT
  auto adds = OfType(frames, 34);
  EXPECT_EQ(Xid(adds[0]), 77u);
  // The zero xid was replaced by a fresh one, written back into the caller's FlowMod.
  EXPECT_NE(without->Header.Xid, 0u);
  EXPECT_EQ(Xid(adds[1]), without->Header.Xid);
  for (auto& a : adds) {
    EXPECT_EQ(U32(a, 8), 1u);    // bundle id written at the first run
    EXPECT_EQ(U16(a, 14), 0);    // the flags the bundle had when added
    EXPECT_EQ(Xid(a), GetRawMessageXID(ByteView(a).subspan(16)));  // wrapper and message share the xid
  }

  // A new bundle takes the next identifier; a bundle run again keeps its own.
  Bundle empty;
  // A bundle with no members still opens and commits, taking id 2; running b again keeps id 1
  // instead of drawing 3.
  c->BundleTransact(ctx, empty);
  EXPECT_EQ(empty.ID(), 2u);
  c->BundleTransact(ctx, b);
  EXPECT_EQ(b.ID(), 1u);
  c->Release(ctx);
}

TEST(Bundles, XidsAndOwnership) {
  Bundle b;
  // Every message here except the zero-xid FlowMod keeps the xid it was built with.
  std::vector<MessagePtr> added = {of::NewFlowMod(), of::NewGroupMod(), of::NewMeterMod(), of::NewPortMod(1),
                                   of::NewTableMod(), of::NewPacketOut()};
  // A message without an xid gets a fresh one, which its wrapper shares;
  // one with an xid keeps it.
  auto zero = of::NewFlowMod();
  zero->Header.Xid = 0;
  b.AddFlow(zero)
      .AddGroup(std::dynamic_pointer_cast<of::GroupMod>(added[1]))
      .AddMeter(std::dynamic_pointer_cast<of::MeterMod>(added[2]))
      .AddPort(std::dynamic_pointer_cast<of::PortMod>(added[3]))
      .AddTable(std::dynamic_pointer_cast<of::TableMod>(added[4]))
      .AddPacketOut(std::dynamic_pointer_cast<of::PacketOut>(added[5]));
  EXPECT_NE(zero->Header.Xid, 0u);
  ASSERT_EQ(b.messages().size(), 6u);
  EXPECT_EQ(b.messages()[0]->Header.Xid, zero->Header.Xid);
  for (std::size_t i = 1; i < added.size(); ++i) {
    EXPECT_EQ(b.messages()[i]->Header.Xid, GetMessageXID(*added[i]));
    EXPECT_TRUE(b.ownsMessage(added[i]));
  }
  // A null member is refused with an Error.
  EXPECT_THROW(b.AddFlow(nullptr), Error);

  // With id 4 assigned, bundle controls are claimed by their bundle id, while members are claimed
  // by xid.
  b.assignID(4);
  EXPECT_TRUE(b.ownsMessage(of::NewBundleCtrl(4, of::kBundleOpenRequest, 0)));
  EXPECT_FALSE(b.ownsMessage(of::NewBundleCtrl(5, of::kBundleOpenRequest, 0)));
  EXPECT_FALSE(b.ownsMessage(of::NewFlowMod()));  // an xid not in the bundle
  EXPECT_FALSE(b.ownsMessage(nullptr));
  auto unrelated = of::NewFlowMod();
  unrelated->Header.Xid = 0;
  // A message whose xid is zero is not claimed.
  EXPECT_FALSE(b.ownsMessage(unrelated));
}

TEST(Bundles, SwitchErrorsForMembersAndForeignErrors) {
  // The switch refuses the second member; it also reports an error for a
  // message of some other bundle, which must not count.
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    if (f[1] != 34) return false;
    Bytes inner(f.begin() + 16, f.end());
    static int n = 0;
    if (++n == 2) s.Send(ErrorFrame(Xid(f), 5, 1, inner));
    if (n == 1) {
      // The first member's xid also gets an error whose payload is a control for bundle 99; since
      // that is not b's bundle, the controller must not attribute it to b.
      auto foreign = of::NewBundleCtrl(99, of::kBundleOpenRequest, 0)->MarshalBinary();
      s.Send(ErrorFrame(Xid(f), 17, 2, foreign));
    }
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  Bundle b;
  for (int i = 0; i < 5; ++i) b.AddFlow(of::NewFlowMod());
  std::string text;
  try {
    c->BundleTransact(ctx, b);
  } catch (const Error& e) {
    text = e.Message();
    EXPECT_TRUE(Is(e, ErrFlowModFailed()));
    EXPECT_FALSE(Is(e, ErrBundleFailed()));
  }
  // Only the member's error counts: it is reported as a flow-mod failure, not as a bundle failure.
  EXPECT_EQ(text, "flow mod failed: table full");
  auto frames = sw.Received();
  auto ctrl = OfType(frames, 33);
  ASSERT_EQ(ctrl.size(), 2u);
  EXPECT_EQ(U16(ctrl[1], 12), 6);  // DISCARD, no COMMIT
  // The barrier is still sent exactly once.
  EXPECT_EQ(OfType(frames, 20).size(), 1u);
  c->Release(ctx);
}

// Polls until the fake switch has read `n` frames of `type`.
std::vector<Bytes> WaitFor(FakeSwitch& sw, uint8_t type, std::size_t n) {
  // Gives up after five seconds and returns the last snapshot, so callers check the count
  // themselves.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::vector<Bytes> frames;
  while (std::chrono::steady_clock::now() < deadline) {
    frames = sw.Received();
    if (OfType(frames, type).size() >= n) break;
    std::this_thread::sleep_for(5ms);
  }
  return frames;
}

TEST(Bundles, StreamedMembersGoOutBeforeTheCommit) {
  FakeSwitch sw;
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  auto stream = c->OpenBundle(ctx, of::kBundleFlagAtomic | of::kBundleFlagOrdered);
  // The stream gets its id at open: the connection's first bundle is 1.
  EXPECT_EQ(stream->ID(), 1u);
  auto flow = of::NewFlowMod();
  flow->Header.Xid = 0;
  EXPECT_TRUE(stream->AddFlow(flow));
  EXPECT_TRUE(stream->AddMeter(of::NewMeterMod()));
  EXPECT_THROW(stream->AddFlow(nullptr), Error);
  // Both members reach the switch while the bundle is still open.
  auto frames = WaitFor(sw, 34, 2);
  EXPECT_EQ(OfType(frames, 34).size(), 2u);
  EXPECT_TRUE(OfType(frames, 20).empty());
  stream->Commit();
  EXPECT_EQ(stream->Size(), 2u);
  // A stream commits once; a second Commit throws.
  EXPECT_THROW(stream->Commit(), Error);

  frames = sw.Received();
  std::vector<uint8_t> types;
  for (auto& f : frames) types.push_back(f[1]);
  // Same order as a run bundle, but the members were written before Commit was called.
  EXPECT_EQ(types, (std::vector<uint8_t>{0, 33, 34, 34, 20, 33}));
  auto ctrl = OfType(frames, 33);
  EXPECT_EQ(U16(ctrl[0], 12), 0);  // OPEN
  EXPECT_EQ(U16(ctrl[1], 12), 4);  // COMMIT
  auto adds = OfType(frames, 34);
  EXPECT_NE(flow->Header.Xid, 0u);
  EXPECT_EQ(Xid(adds[0]), flow->Header.Xid);
  for (auto& a : adds) {
    EXPECT_EQ(U32(a, 8), 1u);  // bundle id
    EXPECT_EQ(U16(a, 14), 3);  // the bundle's flags, as the switch requires
    EXPECT_EQ(Xid(a), GetRawMessageXID(ByteView(a).subspan(16)));
  }
  // The next stream is the next bundle.
  EXPECT_EQ(c->OpenBundle(ctx, 0)->ID(), 2u);
  c->Release(ctx);
}

TEST(Bundles, StreamStopsAtARefusedMemberAndDiscards) {
  // Refuses the second wrapped member with the table-full error.
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    if (f[1] != 34) return false;
    static int n = 0;
    if (++n == 2) s.Send(ErrorFrame(Xid(f), 5, 1, Bytes(f.begin() + 16, f.end())));
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  auto stream = c->OpenBundle(ctx, 0);
  // The refusal arrives while members are still being added; from then on
  // nothing more is sent.
  int added = 0;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Adds until AddFlow returns false, which happens once the controller has seen the refusal, or
  // until five seconds pass; the 1 ms pause gives the error time to arrive.
  while (stream->AddFlow(of::NewFlowMod()) && std::chrono::steady_clock::now() < deadline) {
    ++added;
    std::this_thread::sleep_for(1ms);
  }
  // The refusal is for the second member, so at least two adds succeeded before AddFlow turned
  // false.
  ASSERT_GE(added, 2);
  EXPECT_FALSE(stream->AddFlow(of::NewFlowMod()));
  // Size counts the members that went out; the add attempted after the refusal is neither counted
  // nor sent.
  EXPECT_EQ(stream->Size(), std::size_t(added));
  // Commit reports the member's error, and DISCARD goes out in place of COMMIT.
  EXPECT_EQ(Catch([&] { stream->Commit(); }), "flow mod failed: table full");
  auto frames = sw.Received();
  EXPECT_EQ(OfType(frames, 34).size(), std::size_t(added));
  auto ctrl = OfType(frames, 33);
  ASSERT_EQ(ctrl.size(), 2u);
  EXPECT_EQ(U16(ctrl[1], 12), 6);  // DISCARD, no COMMIT
  c->Release(ctx);
}

TEST(Bundles, StreamLeftUncommittedIsDiscarded) {
  FakeSwitch sw;
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  {
    auto stream = c->OpenBundle(ctx, of::kBundleFlagAtomic);
    stream->AddFlow(of::NewFlowMod());
  }
  // Leaving scope without Commit sends a second bundle control.
  auto ctrl = OfType(sw.Received(), 33);
  ASSERT_EQ(ctrl.size(), 2u);
  // 6 is DISCARD, as above, and the flags at offset 14 are the stream's ATOMIC flag, 1.
  EXPECT_EQ(U16(ctrl[1], 12), 6);
  EXPECT_EQ(U16(ctrl[1], 14), 1);
  // The connection goes on.
  c->Transact(ctx, of::NewFlowMod());
  c->Release(ctx);
}

TEST(Bundles, OpenAnsweredForAnotherBundle) {
  // Answers every bundle control with a reply naming bundle id 5, whatever id was asked for.
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    if (f[1] != 33) return false;
    s.Send(Frame(33, Xid(f), {0, 0, 0, 5, 0, 1, 0, 0}));
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  Bundle b;
  b.AddFlow(of::NewFlowMod());
  // The id mismatch fails the bundle before any member goes out.
  EXPECT_EQ(Catch([&] { c->BundleTransact(ctx, b); }), "bundle control: unexpected bundle id 5 (want 1)");
  // The failed bundle still used id 1, so the next open asks for 2.
  EXPECT_EQ(Catch([&] { c->OpenBundle(ctx, 0); }), "bundle control: unexpected bundle id 5 (want 2)");
  // The pause lets anything more the controller might send reach the fake before frames are
  // counted.
  std::this_thread::sleep_for(100ms);
  auto frames = sw.Received();
  EXPECT_EQ(frames.size(), 3u);  // HELLO and the two OPENs: nothing more was sent
  c->Release(ctx);
}

TEST(Bundles, ConnectionLostAnswersTheWaiterAtOnce) {
  // The switch never answers the barrier and then goes away. A bundle of
  // 300 messages waits up to 30 s for each reply; the connection's end must
  // answer it at once.
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    // Drops the connection on the barrier, so the barrier is never answered.
    if (f[1] != 20) return false;
    s.Drop();
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  Bundle b;
  for (int i = 0; i < 300; ++i) b.AddFlow(of::NewFlowMod());
  auto started = std::chrono::steady_clock::now();
  try {
    c->BundleTransact(ctx, b);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, ovserr::ErrConnectionToSocketFailed())) << e.Message();
  }
  // The 10 s bound is far below one step's wait, so it holds only if the closed connection fails
  // the waiter at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(c->state(), StateClosed);
  EXPECT_THROW(c->IsReady(ctx), Error);
  c->Release(ctx);
}

TEST(Transactions, ErrorsBeforeTheBarrier) {
  std::atomic<int> mode{0};
  FakeSwitch sw([&](FakeSwitch& s, const Bytes& f) {
    // Answers each FlowMod with two errors; only the first, reported as "bad match: unsupported
    // match field", is kept.
    if (f[1] == 14) {
      s.Send(ErrorFrame(Xid(f), 4, 6, f));  // bad match
      s.Send(ErrorFrame(Xid(f), 2, 4, f));  // a second error, dropped
      return true;
    }
    // Returning false leaves the barrier to the fake's own handling; in mode 1 it is swallowed and
    // never answered.
    return f[1] == 20 && mode == 1;  // mode 1: the barrier is never answered
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  try {
    c->Transact(ctx, of::NewFlowMod());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Message(), "bad match: unsupported match field");
    EXPECT_TRUE(Is(e, ErrBadMatch()));
  }
  mode = 1;
  try {
    c->Transact(ctx, of::NewFlowMod());
    FAIL();
  } catch (const Error& e) {
    // With the barrier unanswered, the switch error and the receive time-out are joined with ";",
    // and the result no longer matches ErrBadMatch.
    EXPECT_EQ(e.Message(), "bad match: unsupported match field;receive message timeout");
    EXPECT_FALSE(Is(e, ErrBadMatch()));
  }
  c->Release(ctx);
}

TEST(Transactions, CancelledWaitEndsWithTheContextsError) {
  // Swallows barriers, so the transaction can only end through the context.
  FakeSwitch sw([](FakeSwitch&, const Bytes& f) { return f[1] == 20; });
  auto c = Connect(sw);
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // The cancel after 100 ms ends the wait with the context's own error, well inside the 1.5 s
  // bound below.
  EXPECT_EQ(Catch([&] { c->Transact(ctx, of::NewFlowMod()); }), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  t.join();
  c->Release(context::Context::Background());
}

TEST(Transactions, PendingKeepAliveAndUnsolicitedMessagesStallNobody) {
  // The switch never answers our echo requests, and before every barrier
  // reply it sends a message that no request waits for. A keep-alive that
  // waits for its echo on the daemon's task would leave that message
  // untaken and hold up every reply behind it.
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    // Echo requests are swallowed, so a keep-alive stays pending.
    if (f[1] == 2) return true;
    if (f[1] == 20) {
      // An echo reply with an xid derived from the barrier's, which no request waits on, goes out
      // ahead of each barrier reply.
      s.Send(Frame(3, 0xdead0000 + Xid(f) % 1000));
      s.Send(Frame(21, Xid(f)));
      return true;
    }
    return false;
  });
  Controller::Options o;
  // A 20 ms heartbeat makes a keep-alive go out almost at once.
  o.heartbeat_interval = 20ms;
  auto c = Connect(sw, o);
  auto ctx = context::Context::Background();
  sw.WaitFor(2);  // a keep-alive is pending
  // All 20 transactions must complete with a keep-alive outstanding and an unclaimed message ahead
  // of each reply.
  for (int i = 0; i < 20; ++i) c->Transact(ctx, of::NewFlowMod());
  EXPECT_EQ(c->state(), StateReady);
  c->Release(ctx);
}

TEST(Transactions, AReplyNotYetTakenHoldsUpNoOtherRequest) {
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    // Answers each features request with a features reply of 24 zero bytes.
    if (f[1] != 5) return false;
    s.Send(Frame(6, Xid(f), Bytes(24, 0)));
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  auto s = c->stream();
  auto slow = of::NewFeaturesRequest();
  auto tx = s->newTransaction(*slow);
  // This reply arrives early and stays with its transaction while the five transactions below run.
  s->Send(ctx, *slow, 1s);
  sw.WaitFor(5);
  for (int i = 0; i < 5; ++i) c->Transact(ctx, of::NewFlowMod());
  // The reply that waited is still delivered afterwards under its own transaction.
  auto reply = s->Receive(ctx, *tx, 1s);
  EXPECT_NE(dynamic_cast<of::SwitchFeatures*>(reply.get()), nullptr);
  s->removeTransaction(tx->xid);
  c->Release(ctx);
}

// Builds one part of a flow-description multipart reply; flags 1 marks that more parts follow, 0
// ends the reply.
Bytes ReplyPart(uint32_t xid, uint16_t flags, std::vector<uint16_t> priorities) {
  of::MultipartReply part;
  part.Header.Version = 6;
  part.Header.Type = of::kTypeMultipartReply;
  part.Header.Xid = xid;
  part.Type = of::kMultipartFlowDesc;
  part.Flags = flags;
  for (uint16_t p : priorities) {
    auto d = std::make_shared<of::FlowDesc>(of::NewFlowDesc());
    d->Priority = p;
    part.Body.push_back(d);
  }
  return part.MarshalBinary();
}

std::vector<uint16_t> Priorities(const std::vector<MessagePtr>& bodies) {
  std::vector<uint16_t> out;
  for (auto& b : bodies) out.push_back(dynamic_cast<of::FlowDesc&>(*b).Priority);
  return out;
}

TEST(Multipart, PartsErrorsAndOtherReplies) {
  std::atomic<int> mode{0};
  FakeSwitch sw([&](FakeSwitch& s, const Bytes& f) {
    if (f[1] != 18) return false;
    switch (mode.load()) {
      case 0:  // three parts, the last with the more flag clear
        s.Send(ReplyPart(Xid(f), 1, {1, 2}));
        s.Send(ReplyPart(Xid(f), 1, {3}));
        s.Send(ReplyPart(Xid(f), 0, {4}));
        break;
      case 1:  // an empty last part
        s.Send(ReplyPart(Xid(f), 1, {5}));
        s.Send(ReplyPart(Xid(f), 0, {}));
        break;
      case 2:  // an error after the first part
        s.Send(ReplyPart(Xid(f), 1, {6}));
        s.Send(ErrorFrame(Xid(f), 12, 3, f));
        break;
      default:  // not a multipart reply at all
        s.Send(Frame(21, Xid(f)));
        break;
    }
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  auto request = [] {
    auto r = of::NewMpRequest(of::kMultipartFlowDesc);
    r->Body.push_back(std::make_shared<of::FlowStatsRequest>(of::NewFlowStatsRequest()));
    return r;
  };
  // The bodies of all parts are joined in order: {1, 2}, {3} and {4} become 1, 2, 3, 4.
  EXPECT_EQ(Priorities(c->SendMultipartMessage(ctx, request())), (std::vector<uint16_t>{1, 2, 3, 4}));
  mode = 1;
  // An empty last part ends the reply without adding anything.
  EXPECT_EQ(Priorities(c->SendMultipartMessage(ctx, request())), (std::vector<uint16_t>{5}));
  mode = 2;
  try {
    c->SendMultipartMessage(ctx, request());
    ADD_FAILURE();
  } catch (const Error& e) {
    // An error after a part fails the whole request; the pair 12/3 is reported as ErrUnknownMeter.
    EXPECT_TRUE(Is(e, ErrUnknownMeter()));
  }
  mode = 3;
  try {
    c->SendMultipartMessage(ctx, request());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.Message(), "received MultipartReply with unexpected type: Header");
    EXPECT_TRUE(Is(e, ovserr::ErrUnexpectedType()));
  }
  c->Release(ctx);
}

TEST(Stream, FramesSplitOrJoinedAcrossReads) {
  // Barrier replies: the first in three pieces, then two in one write.
  FakeSwitch sw([](FakeSwitch& s, const Bytes& f) {
    if (f[1] != 20) return false;
    static int n = 0;
    auto reply = Frame(21, Xid(f));
    // Calls 0 and 2 send the eight-byte reply in pieces 0-3, 3-5 and 5-8 with pauses, so the
    // reader must join partial reads; calls 1 and 3 send an unsolicited message and the reply in
    // one write, so it must split them.
    if (n++ % 2 == 0) {
      for (auto [from, to] : {std::pair{0, 3}, std::pair{3, 5}, std::pair{5, 8}}) {
        s.Send(Bytes(reply.begin() + from, reply.begin() + to));
        std::this_thread::sleep_for(5ms);
      }
    } else {
      auto two = Frame(3, 0xbeef);  // unsolicited, then the reply
      two.insert(two.end(), reply.begin(), reply.end());
      s.Send(two);
    }
    return true;
  });
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  // Four transactions cover each delivery pattern twice.
  for (int i = 0; i < 4; ++i) c->Transact(ctx, of::NewFlowMod());
  c->Release(ctx);
}

TEST(Stream, MalformedFramesEndTheConnection) {
  // In the first two cases the length field at bytes 2-3 is below the eight-byte header; the third
  // carries a version byte other than 6.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"length below 4", {6, 21, 0, 3}},
      {"length 4 to 7", {6, 21, 0, 6, 0, 0}},
      {"another version", Frame(21, 1, {}, 4)},
  };
  for (const auto& [name, frame] : cases) {
    SCOPED_TRACE(name);
    FakeSwitch sw;
    auto c = Connect(sw);
    sw.Send(frame);
    // Polls for up to about one second until the connection closes.
    for (int i = 0; i < 200 && c->state() != StateClosed; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(c->state(), StateClosed);
    // Once closed, transactions fail with a socket-connection error.
    EXPECT_TRUE(FailsWith([&] { c->Transact(context::Context::Background(), of::NewFlowMod()); },
                          ovserr::ErrConnectionToSocketFailed()));
    c->Release(context::Context::Background());
  }
}

TEST(Stream, AnUndecodableMessageIsDroppedAlone) {
  // A type nobody decodes and a malformed body: each is dropped, and the
  // connection goes on with the messages after it.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"a type nobody decodes", Frame(22, 1)},
      {"a flow-removed cut inside its body", Frame(11, 2, Bytes(10, 0))},
  };
  for (const auto& [name, frame] : cases) {
    SCOPED_TRACE(name);
    FakeSwitch sw;
    auto c = Connect(sw);
    sw.Send(frame);
    auto ctx = context::Context::Background();
    // The transaction completes, so the reader went on past the dropped frame.
    c->Transact(ctx, of::NewFlowMod());
    EXPECT_NE(c->state(), StateClosed);
    c->Release(ctx);
  }
}

TEST(Connection, AnswersEchoRequests) {
  FakeSwitch sw;
  auto c = Connect(sw);
  // The switch's echo request with xid 7 gets a bare reply under the same xid.
  Bytes reply;
  std::promise<Bytes> got;
  FakeSwitch* swp = &sw;
  // An echo request with xid 7 and no data.
  swp->Send(Frame(2, 7));
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    for (auto& f : sw.Received())
      if (f[1] == 3) reply = f;
    std::this_thread::sleep_for(10ms);
  }
  // The fake switch records what we send; an echo reply is ours.
  EXPECT_EQ(reply, Frame(3, 7));
  // A request with data gets its data back.
  swp->Send(Frame(2, 8, {1, 2, 3}));
  reply.clear();
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    for (auto& f : sw.Received())
      if (f[1] == 3 && Xid(f) == 8) reply = f;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(reply, Frame(3, 8, {1, 2, 3}));
  c->Release(context::Context::Background());
}

TEST(Connection, RefusedPeers) {
  auto ctx = context::Context::Background();
  {
    // The controller refuses this fake peer: IsReady fails with a socket-connection error and the
    // controller ends closed.
    FakeSwitch sw(nullptr, 4);
    auto c = Controller::NewController(ctx, 6, sw.path());
    EXPECT_TRUE(FailsWith([&] { c->IsReady(ctx); }, ovserr::ErrConnectionToSocketFailed()));
    EXPECT_EQ(c->state(), StateClosed);
  }
  {
    Controller::Options o;
    // Nothing listens at this path, so dialing fails and IsReady throws; dial_delay is 10 ms here,
    // and Release afterwards returns no error.
    o.dial_delay = 10ms;
    auto c = Controller::NewController(ctx, 6, "/nonexistent/br0.mgmt", o);
    EXPECT_THROW(c->IsReady(ctx), Error);
    EXPECT_EQ(c->state(), StateClosed);
    EXPECT_FALSE(c->Release(ctx).has_value());
  }
}

TEST(Connection, HandOverToWaitersInOrder) {
  FakeSwitch sw;
  auto c = Connect(sw);
  auto ctx = context::Context::Background();
  auto first = c->EnqueueWaiter();
  auto second = c->EnqueueWaiter();
  // Release with waiters queued hands the connection to the first waiter and returns
  // ErrControllerBusy instead of closing.
  auto busy = c->Release(ctx);
  ASSERT_TRUE(busy.has_value());
  EXPECT_TRUE(Is(*busy, ovserr::ErrControllerBusy()));
  // Only the first waiter's Done channel is closed; the second keeps waiting.
  EXPECT_TRUE(first.Done().Closed());
  EXPECT_FALSE(second.Done().Closed());
  c->IsReady(ctx);  // still open, now the first waiter's
  // The second waiter can still be removed; the first cannot, since it was already handed the
  // connection.
  EXPECT_TRUE(c->RemoveWaiter(second));
  EXPECT_FALSE(c->RemoveWaiter(first));
  // With no waiter left, Release closes the connection; the removed waiter is never signalled, and
  // a repeated Release has nothing to report.
  EXPECT_FALSE(c->Release(ctx).has_value());
  EXPECT_FALSE(second.Done().Closed());
  EXPECT_TRUE(FailsWith([&] { c->IsReady(ctx); }, ovserr::ErrConnectionToSocketFailed()));
  EXPECT_FALSE(c->Release(ctx).has_value());
}

TEST(Timeouts, AdaptiveTimeout) {
  FakeSwitch sw;
  auto c = Connect(sw);
  auto bg = context::Context::Background();
  // Current time in nanoseconds since the epoch, the unit setLastSeenForTest takes.
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  struct Case {
    int64_t last_seen_ago_s;  // -1: nothing received yet
    int64_t hint;
    std::chrono::milliseconds want;
  };
  // With a 1 s base and nothing received, hint 1 gives 1000 ms, hint 3 1200 ms, hint 12 2100 ms
  // and hint 152 16100 ms. Traffic seen 10 s ago doubles this, and 30000 ms caps it, as for hint
  // 291. Traffic last seen 120 s ago gives the base 1000 ms whatever the hint, and hints 0 and -5
  // give the base too.
  const std::vector<Case> cases = {
      {-1, 1, 1000ms}, {10, 1, 2000ms},   {120, 1, 1000ms},  {-1, 3, 1200ms},  {10, 3, 2400ms},
      {-1, 12, 2100ms}, {10, 12, 4200ms}, {-1, 152, 16100ms}, {10, 152, 30000ms}, {-1, 291, 30000ms},
      {120, 291, 1000ms}, {-1, 0, 1000ms}, {-1, -5, 1000ms},
  };
  for (const auto& k : cases) {
    // 0 stands for nothing received yet.
    c->setLastSeenForTest(k.last_seen_ago_s < 0 ? 0 : now - k.last_seen_ago_s * 1000000000);
    EXPECT_EQ(c->adaptiveTimeout(bg, 1s, k.hint), k.want) << k.last_seen_ago_s << " " << k.hint;
  }
  c->setLastSeenForTest(0);
  auto [short_ctx, cancel] = context::WithTimeout(bg, 300ms);
  // A context with 300 ms left caps the result at the time remaining.
  auto t = c->adaptiveTimeout(short_ctx, 1s, 1);
  EXPECT_LE(t, 300ms);
  EXPECT_GT(t, 200ms);
  cancel();
  // A context without a hint reads as 1, and a negative hint stored in it also reads as 1.
  EXPECT_EQ(operationHint(bg), 1);
  EXPECT_EQ(operationHint(withOperationHint(bg, 12)), 12);
  EXPECT_EQ(operationHint(withOperationHint(bg, -3)), 1);
  c->Release(bg);
}

TEST(Errors, ExtractAndBroadcast) {
  FakeSwitch sw;
  auto c = Connect(sw);
  auto meter = of::NewMeterMod();
  meter->MeterId = 9;
  auto request = meter->MarshalBinary();
  // An error frame whose payload is a marshalled MeterMod for meter 9.
  auto parsed = c->Parse(ErrorFrame(5, 12, 1, request));
  auto rec = c->extractError(parsed);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->Message(), "meter mod failed: meter exists");
  // The failed request is parsed back into a MeterMod that keeps its xid, so the error can be
  // matched to its request.
  EXPECT_EQ(GetMessageXID(*rec->payload), meter->Header.Xid);
  EXPECT_NE(dynamic_cast<of::MeterMod*>(rec->payload.get()), nullptr);

  // An error with no payload, and a frame that is not an error, both give no record.
  EXPECT_FALSE(c->extractError(c->Parse(ErrorFrame(5, 12, 1, {}))).has_value());
  EXPECT_FALSE(c->extractError(c->Parse(Frame(21, 3))).has_value());
  Bytes v4 = request;
  v4[0] = 4;
  // A payload whose version byte is changed to 4 makes extractError throw.
  EXPECT_THROW(c->extractError(c->Parse(ErrorFrame(5, 12, 1, v4))), Error);

  int calls = 0;
  // The first subscription gets id 1; the returned function removes it.
  auto [id, unsubscribe] = c->subscribeErrors([&](const ofError&) { ++calls; });
  EXPECT_EQ(id, 1u);
  c->broadcastError(rec);
  c->broadcastError(std::nullopt);
  unsubscribe();
  c->broadcastError(rec);
  // Only the first broadcast reached the subscriber: the empty one and the one after unsubscribing
  // did not.
  EXPECT_EQ(calls, 1);
  // A null callback is not subscribed: it gets id 0 and a function that does nothing.
  auto [none, noop] = c->subscribeErrors(nullptr);
  EXPECT_EQ(none, 0u);
  noop();
  c->Release(context::Context::Background());
}

TEST(Errors, JoinedErrorsMatchEveryMember) {
  auto a = ::corvane::errors::New("a");
  auto b = ::corvane::errors::New("b");
  // Empty slots are skipped; with none left the result is empty, and with one left it is that
  // error itself.
  EXPECT_FALSE(JoinErrors({std::nullopt, std::nullopt}).has_value());
  auto one = JoinErrors({std::nullopt, a});
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->SameAs(a));
  auto both = JoinErrors({a, std::nullopt, b});
  ASSERT_TRUE(both.has_value());
  // Several errors join their messages with a newline and each still matches under Is.
  EXPECT_EQ(both->Message(), "a\nb");
  EXPECT_TRUE(Is(*both, a));
  EXPECT_TRUE(Is(*both, b));
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd::controller
