// Encode and decode of a typical flow's match (8 fields) and action list
// (set-UUID, ct with commit and NAT, resubmit, goto-table).
#include <benchmark/benchmark.h>

#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/nx_action.h"

namespace corvane::quarnel::openflow15 {
namespace {

Match TypicalMatch() {
  Match m = NewMatch();
  m.AddField(NewInPortField(3));
  m.AddField(NewEthTypeField(0x0800));
  m.AddField(NewIpv4SrcField({10, 0, 0, 0}, Bytes{255, 255, 255, 0}));
  m.AddField(NewIpv4DstField({10, 0, 1, 2}));
  m.AddField(NewIpProtoField(6));
  m.AddField(NewTcpDstField(443));
  m.AddField(NewRegMatchFieldWithMask(6, 0x10, 0xffff));
  m.AddField(NewCTStateMatchField(NewCTStates().SetTrk().SetEst().UnsetNew()));
  return m;
}

// apply-actions(set-UUID, ct(commit, nat), resubmit) and goto-table.
std::vector<InstructionPtr> TypicalInstructions() {
  UUIDBytes uuid{};
  for (size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(i * 7);
  auto nat = NewNXActionCTNAT();
  nat->SetSNAT();
  nat->SetRangeIPv4Min({192, 168, 0, 1});
  nat->SetRangeIPv4Max({192, 168, 0, 9});
  auto ct = NewNXActionConnTrack();
  ct->Commit().ZoneRange(FindFieldHeaderByName("NXM_NX_REG6", false), NewNXRange(0, 15)).AddAction({nat});
  auto apply = NewInstrApplyActions();
  apply->AddAction(ct, false);
  apply->AddAction(NewNXActionResubmitTableAction(0xfff8, 20), false);
  apply->AddAction(NewNXActionSetUUID(uuid), true);
  return {apply, NewInstrGotoTable(30)};
}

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
  for (auto _ : state) benchmark::DoNotOptimize(m.MarshalBinary());
}
BENCHMARK(BM_MatchEncode);

void BM_MatchDecode(benchmark::State& state) {
  Match m = TypicalMatch();
  Bytes wire = m.MarshalBinary();
  for (auto _ : state) {
    Match back;
    back.UnmarshalBinary(wire);
    benchmark::DoNotOptimize(back);
  }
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
      auto instr = DecodeInstr(ByteView(wire).subspan(off));
      off += instr->Len();
      benchmark::DoNotOptimize(instr);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_ActionsDecode);

}  // namespace
}  // namespace corvane::quarnel::openflow15

BENCHMARK_MAIN();
