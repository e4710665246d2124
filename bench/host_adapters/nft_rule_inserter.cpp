// Inserts <count> rules into inet TABLE_FILTER CHAIN_INPUT in one batch
// through the adapter ("insert"), or prints the same rules as nft input
// ("text").
//   nft_rule_inserter insert|text <count>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "internal/adapter/nftables/nftables.h"

using namespace corvane::adapter::nftables;

namespace {
std::vector<Rule> MakeRules(int count, const std::shared_ptr<Table>& table, const std::shared_ptr<Chain>& chain) {
  std::vector<Rule> rules;
  for (int i = 1; i <= count; ++i) {
    Rule r;
    r.Table = table;
    r.Chain = chain;
    r.RuleIndex = static_cast<uint64_t>(i);
    r.NfProto = NFProto::kIPv4;
    r.IpProto = IPProto::kTCP;
    r.SrcIP = corvane::net::ParseCIDR(fmt::format("10.{}.{}.0/24", (i >> 8) & 255, i & 255))->second;
    r.DstPort = {Port{static_cast<uint16_t>(1000 + i), std::nullopt}};
    r.Action = (i % 2) != 0 ? Action::kAccept : Action::kDrop;
    rules.push_back(std::move(r));
  }
  return rules;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nft_rule_inserter insert|text <count>\n");
    return 2;
  }
  std::string mode = argv[1];
  // stoi throws on text that is not a number; the handler below catches it and exits with 1.
  int count = std::stoi(argv[2]);
  try {
    if (mode == "text") {
      // Text mode builds its own table and chain objects and never touches the client.
      auto table = std::make_shared<Table>(Table{"TABLE_FILTER", 0, 0, kFamilyInet});
      auto chain = std::make_shared<Chain>();
      chain->Name = "CHAIN_INPUT";
      chain->Table = table;
      for (const Rule& r : MakeRules(count, table, chain)) {
        std::printf("insert rule inet TABLE_FILTER CHAIN_INPUT %s\n", r.String().c_str());
      }
      return 0;
    }
    // The timed span covers getting the client and listing chains as well as the batch itself.
    auto t0 = std::chrono::steady_clock::now();
    Client& client = Client::GetInstance();
    std::shared_ptr<Chain> chain;
    // If several chains match, the last one listed is used.
    for (auto& c : client.ListChains())
      if (c->Name == "CHAIN_INPUT" && c->Table->Family == kFamilyInet && c->Table->Name == "TABLE_FILTER") chain = c;
    if (!chain) throw corvane::errors::New("no inet TABLE_FILTER CHAIN_INPUT");
    Batch b = client.NewBatch();
    // All rules go into one batch, which is sent when Apply is called.
    b.InsertRule(MakeRules(count, chain->Table, chain));
    b.Apply();
    auto t1 = std::chrono::steady_clock::now();
    std::printf("rules=%d seconds=%.4f\n", count, std::chrono::duration<double>(t1 - t0).count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
