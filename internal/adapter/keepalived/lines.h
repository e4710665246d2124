// Line forms that several blocks share (the instance and the sync group),
// and the readers of the same lines. Internal to the package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/keepalived/table.h"
#include "internal/adapter/keepalived/types.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {

// Lexical services of the readers (parser.cpp).
// The code part (untrimmed) and the trimmed comment after the first '#' or
// '!' outside double quotes.
std::pair<std::string, std::string> splitLineAndComment(std::string_view line);
// Words split at white space outside double quotes; quotes are dropped.
Words splitFields(std::string_view s);
// "line N: <trimmed line>: <cause>", keeping the cause attached.
errors::Error lineErrAt(size_t n, std::string_view raw, const errors::Error& cause);

// Entry readers of the address, route and rule lines (addresses.cpp).
void parseAddressFields(Address& a, const Words& w);
void parseRouteFields(Route& r, const Words& w);
void parseRuleFields(Rule& r, const Words& w);
void parseTrackRefFields(TrackRef& t, const Words& w, bool allow_noreverse);
void parseUnicastPeerFields(UnicastPeer& p, const Words& w);

std::string renderUseVMAC(const UseVMAC& v);
std::string renderUseIPvlan(const UseIPvlan& v);
std::string renderUnicastPeer(const UnicastPeer& p);
std::string renderTrackRef(const TrackRef& t, bool allow_noreverse);
void renderTrackBlock(std::string& out, std::string_view keyword, const std::vector<TrackRef>& l, bool allow_noreverse);
void renderNotifyLine(std::string& out, int level, std::string_view keyword, const std::optional<NotifyScript>& s);
void renderNotifyConfig(std::string& out, const std::optional<NotifyConfig>& n, int level);

UseVMAC parseUseVMAC(const Words& w, size_t from);
UseIPvlan parseUseIPvlan(const Words& w, size_t from);
NotifyScript parseNotifyScript(const Words& w);
NotifyConfig& ensureNotify(std::optional<NotifyConfig>& n);
GarpExtra parseGarpExtra(const Words& w);
// The slot of a notify keyword, or nullptr for any other word.
std::optional<NotifyScript> NotifyConfig::*notifySlot(std::string_view keyword);

// Rows shared by the instance and the sync group.
template <class R>
Row<R> TrackListRow(std::string_view keyword, std::vector<TrackRef> R::*f, bool allow_noreverse) {
  return {{},
          [keyword, f, allow_noreverse](std::string& out, int, const R& r) {
            renderTrackBlock(out, keyword, r.*f, allow_noreverse);
          },
          {},
          [f](const R& a, const R& b) { return equalList(a.*f, b.*f); },
          [f](const R& r) { return !(r.*f).empty(); },
          [keyword, f](const R& r, std::vector<std::string>& out) {
            for (const auto& t : r.*f) rows::checkWord(out, std::string(keyword) + " name", t.Name, false);
          }};
}

template <class R>
Row<R> NotifyRow(std::optional<NotifyConfig> R::*f) {
  static const std::vector<std::string_view> kKeywords = {
      "notify_master", "notify_backup", "notify_fault", "notify_stop", "notify", "notify_master_rx_lower_pri",
      "notify_deleted"};
  return {kKeywords,
          [f](std::string& out, int level, const R& r) { renderNotifyConfig(out, r.*f, level); },
          [f](R& r, const Words& w) {
            auto slot = notifySlot(w[0]);
            // The keyword alone stores nothing (but "notify_deleted", which
            // is written bare): a script without a command is never written,
            // so storing one would make the block differ from its own text.
            if (w.size() < 2 && w[0] != "notify_deleted") return;
            ensureNotify(r.*f).*slot = parseNotifyScript(w);
          },
          [f](const R& a, const R& b) { return equalOpt(a.*f, b.*f); },
          [f](const R& r) { return (r.*f).has_value(); },
          [f](const R& r, std::vector<std::string>& out) {
            if (!(r.*f)) return;
            for (auto kw : kKeywords) {
              const auto& s = (*(r.*f)).*notifySlot(kw);
              if (!s) continue;
              rows::checkWord(out, std::string(kw) + " command", s->Command, true);
              rows::checkWord(out, std::string(kw) + " user", s->User, false);
              rows::checkWord(out, std::string(kw) + " group", s->Group, false);
            }
          }};
}

}  // namespace corvane::adapter::keepalived
