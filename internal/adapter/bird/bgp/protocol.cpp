// ShowProtocol: "show protocols all <name>" into a Protocol.
#include <re2/re2.h>

#include "internal/adapter/bird/bgp/bgp.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::bgp {

namespace {

// One compiled pattern per line kind, made once.
struct Patterns {
  // Every pattern is anchored with ^ and matched case-insensitively against the text of one reply
  // line.
  RE2 vrf{R"((?i)^vrf:\s+\w+?(\d+)$)"};
  RE2 state{R"((?i)^bgp state:\s+([a-z]+)$)"};
  RE2 neighbor_address{R"((?i)^neighbor address:\s+(\d+\.\d+\.\d+\.\d+)$)"};
  RE2 neighbor_as{R"((?i)^neighbor as:\s+(\d+)$)"};
  RE2 local_as{R"((?i)^local as:\s+(\d+)$)"};
  // Only whether the line matches is used here: ParseProtocol passes no capture, and TimerAfter
  // reads the numbers from the text itself.
  RE2 connect_delay{R"((?i)^(connect delay:)\s+(\d+(\.\d+)*)/(\d+)$)"};
  // Needs at least one character after the label; the message is cut from the text rather than
  // captured.
  RE2 last_error{R"((?i)^(last error:).+?$)"};
  RE2 neighbor_id{R"((?i)^neighbor id:\s+(\d+\.\d+\.\d+\.\d+)$)"};
  RE2 hold_timer{R"((?i)^(hold timer:)\s+(\d+(\.\d+)*)/(\d+)$)"};
  RE2 keepalive_timer{R"((?i)^(keepalive timer:)\s+(\d+(\.\d+)*)/(\d+)$)"};
  RE2 send_hold_timer{R"((?i)^(send hold timer:)\s+(\d+(\.\d+)*)/(\d+)$)"};
  RE2 channel{R"((?i)^channel (\w+)$)"};
  RE2 channel_state{R"((?i)^state:\s+([a-z]+)$)"};
  RE2 table{R"((?i)^table:\s+(\w+)$)"};
  RE2 import_limit{R"((?i)^import limit:\s+(\d+)$)"};
  RE2 routes{R"((?i)^routes:\s+(.+)$)"};
  // Statistics rows: the seven-column layout first, then the five columns
  // (received, rejected, filtered, ignored, accepted) that BIRD 2 prints.
  RE2 import_updates7{R"((?i)^import updates:\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))"};
  // Not anchored at the end, so it would also match a seven-column row; that is why Stats tries
  // import_updates7 first.
  RE2 import_updates5{R"((?i)^import updates:\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))"};
  RE2 import_withdraws{R"((?i)^import withdraws:\s+(\d+)\s+(\d+)\s+---\s+(\d+)\s+---\s+(\d+))"};
  RE2 import_withdraws5{R"((?i)^import withdraws:\s+(\d+)\s+(\d+)\s+---\s+(\d+)\s+(\d+))"};
  RE2 export_updates{R"((?i)^export updates:\s+(\d+)\s+(\d+)\s+(\d+)\s+---\s+(\d+)\s+(\d+))"};
  RE2 export_updates5{R"((?i)^export updates:\s+(\d+)\s+(\d+)\s+(\d+)\s+---\s+(\d+))"};
  // Four dashes here against three in export_withdraws5, so the two never match the same row.
  RE2 export_withdraws{R"((?i)^export withdraws:\s+(\d+)\s+---\s+---\s+---\s+---\s+(\d+))"};
  RE2 export_withdraws5{R"((?i)^export withdraws:\s+(\d+)\s+---\s+---\s+---\s+(\d+))"};
};

// Builds the patterns on first use; a function-local static is initialised once, even when calls
// run at the same time.
const Patterns& P() {
  static const Patterns p;
  return p;
}

// Leaves the field unchanged when the text is not a uint32, so it keeps its previous or zero
// value.
void SetU32(uint32_t& field, std::string_view text) {
  if (auto v = ParseUint32(text)) field = *v;
}

// The text after a label ("hold timer:") as a timer.
Timer TimerAfter(std::string_view text, std::string_view label) {
  // Cuts by the label's length rather than its spelling, so a label typed in another case in the
  // text is handled too: "Hold timer:  156.675/240" leaves "156.675/240", two pieces for
  // parseTimer.
  std::string_view rest = TrimSpace(text.substr(label.size()));
  std::vector<std::string> pieces;
  for (auto p : SplitOn(rest, "/")) pieces.emplace_back(p);
  return parseTimer(pieces);
}

// Fills the fields of `out` from the captured numbers, in order.
template <size_t N>
bool Stats(std::string_view text, const RE2& re, const std::array<uint32_t*, N>& out) {
  // PartialMatchN takes an array of Arg pointers: got holds the captured strings, args wraps each
  // one and ptrs points to args.
  std::array<std::string, N> got;
  std::array<RE2::Arg, N> args;
  std::array<const RE2::Arg*, N> ptrs;
  for (size_t i = 0; i < N; ++i) {
    args[i] = &got[i];
    ptrs[i] = &args[i];
  }
  // On no match nothing is written, and false lets the caller's || chain try the next pattern.
  if (!RE2::PartialMatchN(re2::StringPiece(text.data(), text.size()), re, ptrs.data(), static_cast<int>(N))) {
    return false;
  }
  for (size_t i = 0; i < N; ++i)
    if (out[i] != nullptr) SetU32(*out[i], got[i]);
  return true;
}

bool Match(std::string_view text, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}
bool Match(std::string_view text, const RE2& re, std::string* a) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, a);
}

// Reads one detail line that follows a Channel line; the first pattern that matches wins, and a
// line that fits none of them is tried against the statistics rows.
void ChannelLine(std::string_view text, Channel& ch) {
  const Patterns& p = P();
  std::string a;
  if (Match(text, p.channel_state, &a)) {
    ch.State = ChannelStateFromString(a);
  } else if (Match(text, p.table, &a)) {
    ch.Table = a;
  } else if (Match(text, p.import_limit, &a)) {
    SetU32(ch.ImportLimit, a);
  } else if (Match(text, p.routes, &a)) {
    // "3 imported, 4 exported" is split on commas, and each trimmed piece is matched by its
    // trailing word.
    for (auto piece : SplitOn(a, ",")) {
      piece = TrimSpace(piece);
      struct {
        std::string_view word;
        uint32_t* field;
      } const kinds[] = {{" imported", &ch.Route.Imported},
                         {" filtered", &ch.Route.Filtered},
                         {" exported", &ch.Route.Exported},
                         {" preferred", &ch.Route.Preferred}};
      for (const auto& k : kinds) {
        // The piece must have text before the word; a piece with no known word leaves every
        // counter alone.
        if (piece.size() > k.word.size() && piece.ends_with(k.word)) {
          SetU32(*k.field, piece.substr(0, piece.size() - k.word.size()));
        }
      }
    }
  } else {
    auto& iu = ch.Route.ImportStat.Update;
    auto& iw = ch.Route.ImportStat.Withdraw;
    auto& eu = ch.Route.ExportStat.Update;
    auto& ew = ch.Route.ExportStat.Withdraw;
    // BIRD 2's "accepted" column of the withdraw and export rows has no
    // field of its own and is not kept; the named columns are.
    Stats<7>(text, p.import_updates7,
             {&iu.Received, &iu.Rejected, &iu.Filtered, &iu.Ignored, &iu.RxLimit, &iu.InLimit, &iu.Accepted}) ||
        Stats<5>(text, p.import_updates5, {&iu.Received, &iu.Rejected, &iu.Filtered, &iu.Ignored, &iu.Accepted}) ||
        Stats<4>(text, p.import_withdraws, {&iw.Received, &iw.Rejected, &iw.Ignored, &iw.InLimit}) ||
        Stats<4>(text, p.import_withdraws5, {&iw.Received, &iw.Rejected, &iw.Ignored, nullptr}) ||
        Stats<5>(text, p.export_updates, {&eu.Received, &eu.Rejected, &eu.Filtered, &eu.RxLimit, &eu.InLimit}) ||
        Stats<4>(text, p.export_updates5, {&eu.Received, &eu.Rejected, &eu.Filtered, nullptr}) ||
        Stats<2>(text, p.export_withdraws, {&ew.Received, &ew.InLimit}) ||
        Stats<2>(text, p.export_withdraws5, {&ew.Received, nullptr});
  }
}

}  // namespace

// Any count of pieces other than two gives both halves zero; a piece that does not parse as
// seconds gives 0 for that half alone.
Timer parseTimer(const std::vector<std::string>& pieces) {
  Timer t;
  if (pieces.size() != 2) return t;
  t.Current = ParseSeconds(pieces[0]).value_or(std::chrono::nanoseconds(0));
  t.Timeout = ParseSeconds(pieces[1]).value_or(std::chrono::nanoseconds(0));
  return t;
}

std::shared_ptr<Protocol> ParseProtocol(std::string_view raw) {
  const Patterns& p = P();
  auto proto = std::make_shared<Protocol>();
  // The channel that later channel lines fill; each Channel line replaces it, so those lines
  // belong to the most recent channel.
  std::shared_ptr<Channel> current;
  // Detail lines start at code 1006 and end at code 0; lines without a code keep the current
  // setting.
  bool details = false;
  WalkReply(raw, [&](std::optional<int64_t> code, std::string_view text) {
    // A missing code compares unequal to both values, so continuation lines neither open nor close
    // the block.
    if (code == 0) details = false;
    if (code == 1006) details = true;
    if (!details) return;
    std::string a;
    // The protocol-level patterns are tried first, in this order; a line that none of them match
    // goes to the current channel, or is dropped if no Channel line has come yet.
    if (Match(text, p.vrf, &a)) {
      SetU32(proto->VrfID, a);
    } else if (Match(text, p.state, &a)) {
      proto->State = StateFromString(a);
    } else if (Match(text, p.neighbor_address, &a)) {
      // An address that fails to parse leaves an empty IP.
      proto->NeighborAddress = net::ParseIP(a).value_or(net::IP());
    } else if (Match(text, p.neighbor_as, &a)) {
      SetU32(proto->NeighborAS, a);
    } else if (Match(text, p.local_as, &a)) {
      SetU32(proto->LocalAS, a);
    } else if (Match(text, p.connect_delay)) {
      proto->ConnectDelay = TimerAfter(text, "connect delay:");
    } else if (Match(text, p.last_error)) {
      // Cut by the label's length; the trimmed rest is kept whole, colons included.
      proto->LastError = std::string(TrimSpace(text.substr(std::string_view("last error:").size())));
    } else if (Match(text, p.neighbor_id, &a)) {
      proto->NeighborID = net::ParseIP(a).value_or(net::IP());
    } else if (Match(text, p.hold_timer)) {
      proto->HoldTimer = TimerAfter(text, "hold timer:");
    } else if (Match(text, p.keepalive_timer)) {
      proto->KeepaliveTimer = TimerAfter(text, "keepalive timer:");
    } else if (Match(text, p.send_hold_timer)) {
      proto->SendHoldTimer = TimerAfter(text, "send hold timer:");
    } else if (Match(text, p.channel, &a)) {
      current = std::make_shared<Channel>();
      current->Type = ChannelTypeFromString(a);
      proto->Channel.push_back(current);
    } else if (current) {
      ChannelLine(text, *current);
    }
  });
  return proto;
}

std::shared_ptr<Protocol> ShowProtocol(const context::Context& ctx, const Client& client, std::string_view name) {
  // The name is checked before any command is sent, and a refused name throws.
  CheckSymbol("protocol", name);
  Response r = client.Show(ctx, "show protocols all " + std::string(name));
  // Only the reply's Raw text is parsed.
  return ParseProtocol(r.Raw);
}

}  // namespace corvane::adapter::bird::bgp
