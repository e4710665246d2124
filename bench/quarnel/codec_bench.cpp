// Encode and decode of a typical flow's match (8 fields) and action list
// (set-UUID, ct with commit and NAT, resubmit, goto-table); decode of a full
// flow-description multipart reply of such flows, and encode of flow
// modifications wrapped in bundle-add messages.
#include <benchmark/benchmark.h>

#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/nx_action.h"

namespace corvane::quarnel::openflow15 {
namespace {

// Every benchmark builds its match here, so encode, decode and the flow-description reply all
// carry the same eight fields in the same order.
Match TypicalMatch() {
  Match m = NewMatch();
  m.AddField(NewInPortField(3));
  m.AddField(NewEthTypeField(0x0800));
  m.AddField(NewIpv4SrcField({10, 0, 0, 0}, Bytes{255, 255, 255, 0}));
  m.AddField(NewIpv4DstField({10, 0, 1, 2}));
  m.AddField(NewIpProtoField(6));
  m.AddField(NewTcpDstField(443));
  m.AddField(NewRegMatchFieldWithMask(6, 0x10, 0xffff));
  // The conntrack state field asks for tracked and established packets with the new bit clear.
  m.AddField(NewCTStateMatchField(NewCTStates().SetTrk().SetEst().UnsetNew()));
  return m;
}

// apply-actions(set-UUID, ct(commit, nat), resubmit) and goto-table.
std::vector<InstructionPtr> TypicalInstructions() {
  // Each byte is its index times seven, which gives the set-UUID action a varied payload rather
  // than a uniform one.
  UUIDBytes uuid{};
  for (size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(i * 7);
  auto nat = NewNXActionCTNAT();
  nat->SetSNAT();
  nat->SetRangeIPv4Min({192, 168, 0, 1});
  nat->SetRangeIPv4Max({192, 168, 0, 9});
  auto ct = NewNXActionConnTrack();
  // Commit with a zone taken from a range of register six, and the NAT action nested inside the
  // conntrack action.
  ct->Commit().ZoneRange(FindFieldHeaderByName("NXM_NX_REG6", false), NewNXRange(0, 15)).AddAction({nat});
  auto apply = NewInstrApplyActions();
  apply->AddAction(ct, false);
  apply->AddAction(NewNXActionResubmitTableAction(0xfff8, 20), false);
  apply->AddAction(NewNXActionSetUUID(uuid), true);
  return {apply, NewInstrGotoTable(30)};
}

// Concatenates each instruction's marshaled bytes in list order, giving the single buffer that the
// decode benchmark walks.
Bytes EncodeInstructions(const std::vector<InstructionPtr>& instrs) {
  Bytes out;
  for (const auto& i : instrs) {
    Bytes b = i->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

void BM_MatchEncode(benchmark::State& state) {
  Match m = TypicalMatch();
  // DoNotOptimize keeps the encoded result alive so the compiler cannot drop the marshal call.
  for (auto _ : state) benchmark::DoNotOptimize(m.MarshalBinary());
}
BENCHMARK(BM_MatchEncode);

void BM_MatchDecode(benchmark::State& state) {
  Match m = TypicalMatch();
  Bytes wire = m.MarshalBinary();
  for (auto _ : state) {
    // A fresh Match each iteration, so every decode starts from an empty object rather than
    // appending to the previous one.
    Match back;
    back.UnmarshalBinary(wire);
    benchmark::DoNotOptimize(back);
  }
  // Throughput is the wire length times the iteration count, so results read as bytes decoded per
  // second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_MatchDecode);

void BM_ActionsEncode(benchmark::State& state) {
  auto instrs = TypicalInstructions();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeInstructions(instrs));
}
BENCHMARK(BM_ActionsEncode);

void BM_ActionsDecode(benchmark::State& state) {
  Bytes wire = EncodeInstructions(TypicalInstructions());
  for (auto _ : state) {
    size_t off = 0;
    while (off < wire.size()) {
      // Each step decodes one instruction at the current offset and then advances by that
      // instruction's own length, which follows the concatenation made by EncodeInstructions.
      auto instr = DecodeInstr(ByteView(wire).subspan(off));
      off += instr->Len();
      benchmark::DoNotOptimize(instr);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_ActionsDecode);

// A flow-description reply filled with typical flows (match, four
// statistics, instructions) up to 64 KiB; one iteration decodes the whole
// message through Parse.
Bytes FlowDescReply(size_t* flows) {
  MultipartReply reply;
  reply.Header = NewHeaderOfType(kTypeMultipartReply);
  reply.Type = kMultipartFlowDesc;
  // The count starts at 16, the multipart reply header that comes before the flow entries.
  size_t size = 16;
  for (uint32_t i = 0;; ++i) {
    auto d = std::make_shared<FlowDesc>(NewFlowDesc());
    d->TableId = static_cast<uint8_t>(i % 40);
    d->Priority = static_cast<uint16_t>(100 + i);
    d->Cookie = 0x1000 + i;
    d->Match = TypicalMatch();
    for (uint8_t field : {0, 1}) {
      auto t = std::make_shared<TimeStatField>();
      t->Header.Class = 0x8002;
      t->Header.Field = field;
      t->Sec = i;
      d->Stats.AddField(t);
    }
    for (uint8_t field : {4, 5}) {
      auto c = std::make_shared<PBCountStatField>();
      c->Header.Class = 0x8002;
      c->Header.Field = field;
      c->Count = uint64_t(i) * 1000;
      d->Stats.AddField(c);
    }
    for (auto& instr : TypicalInstructions()) d->AddInstruction(instr);
    // A flow that would push the message past 65535, the largest value the 16-bit length can hold,
    // is built but dropped, and the loop ends. For example, with 65000 bytes used and a 600-byte
    // flow, 65600 overflows, so that flow is left out.
    if (size + d->Len() > 65535) break;
    size += d->Len();
    reply.Body.push_back(d);
  }
  *flows = reply.Body.size();
  return reply.MarshalBinary();
}

void BM_FlowDescReplyDecode(benchmark::State& state) {
  size_t flows = 0;
  Bytes wire = FlowDescReply(&flows);
  for (auto _ : state) benchmark::DoNotOptimize(Parse(wire));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
  state.counters["flows"] = double(flows);
  state.counters["bytes"] = double(wire.size());
  // Inverting an iteration-invariant rate turns flows per second into seconds per flow.
  state.counters["per_flow"] =
      benchmark::Counter(double(flows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlowDescReplyDecode)->Unit(benchmark::kMicrosecond);

// 100,000 typical flow modifications, each wrapped in a bundle add (the
// connection gives the add the xid of the flow modification); one
// iteration encodes them all.
void BM_BundleAddFlowModEncode(benchmark::State& state) {
  constexpr size_t kFlows = 100000;
  // All messages are built before timing starts, so the timed loop measures only marshaling.
  std::vector<std::shared_ptr<BndleAdd>> adds;
  adds.reserve(kFlows);
  auto instrs = TypicalInstructions();
  for (size_t i = 0; i < kFlows; ++i) {
    auto fm = NewFlowMod();
    fm->TableId = static_cast<uint8_t>(i % 40);
    fm->Priority = static_cast<uint16_t>(i);
    fm->Cookie = i;
    fm->Match = TypicalMatch();
    for (const auto& instr : instrs) fm->AddInstruction(instr);
    auto add = NewBndleAdd(1, kBundleFlagAtomic | kBundleFlagOrdered);
    add->Message = fm;
    // Matches the bundle add's xid to its flow modification's xid, as a connection would.
    add->Header.Xid = fm->Header.Xid;
    adds.push_back(add);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    // Totals every message's encoded size, which is later divided by the flow count to report
    // average bytes per message.
    for (auto& add : adds) bytes += add->MarshalBinary().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFlows));
  state.counters["bytes_per_message"] = double(bytes) / kFlows;
  state.counters["per_message"] =
      benchmark::Counter(double(kFlows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BundleAddFlowModEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::quarnel::openflow15

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
