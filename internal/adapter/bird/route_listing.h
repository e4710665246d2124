// The route listing of "show route all", shared by the BGP and static route
// readers: 1007 opens a route (its header line, then the lines under it),
// 1008 closes it, 1012 starts its attribute lines. With a prefix asked for,
// only the most specific completed route is kept.
//
// `Kind` derives from RouteListing<Route, Kind> and fills its own route
// kind through its hooks: Begin(route) when a route opens, Protocol(name)
// (optional) with the protocol the header names, Bracket(group) with the
// header's bracket text, Best(star) for the best-route flag, Via(text)
// for a line under the header, and Attribute(text) for an attribute line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/adapter/bird/text.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::bird {

template <typename Route, typename Kind>
struct RouteListing {
  bool has_prefix = false;
  std::chrono::system_clock::time_point now;

  std::shared_ptr<Route> current;
  bool header = false, attributes = false;
  std::optional<net::IPNet> last_prefix;
  std::vector<std::shared_ptr<Route>> result;

  // Hook with a default: the protocol named in a route's header.
  void Protocol(std::string_view) {}

  void Line(std::optional<int64_t> code, std::string_view text) {
    if (code) {
      switch (*code) {
        case 1007:
          current = std::make_shared<Route>();
          current->Date = now;
          self().Begin(*current);
          header = true;
          attributes = false;
          break;
        case 1008:
          Add();
          header = attributes = false;
          break;
        case 1012:
          header = false;
          attributes = true;
          break;
        default:
          header = attributes = false;
      }
    }
    if (!current) return;
    if (header) {
      Header(text);
    } else if (attributes) {
      self().Attribute(text);
    }
  }

 private:
  Kind& self() { return static_cast<Kind&>(*this); }

  void Header(std::string_view text) {
    if (auto h = MatchRouteHeader(text)) {
      auto cidr = net::ParseCIDR(h->prefix);
      if (!cidr || !cidr->second.ip.IsV4()) return;
      current->Prefix = cidr->second;
      last_prefix = cidr->second;
      Complete(*h, text);
      return;
    }
    if (auto h = MatchNextRouteHeader(text)) {
      if (!last_prefix) return;
      current->Prefix = *last_prefix;
      Complete(*h, text);
      return;
    }
    self().Via(text);
  }

  void Complete(const RouteHeader& h, std::string_view text) {
    self().Protocol(h.protocol);
    self().Bracket(h.bracket);
    current->Best = self().Best(h.star);
    if (auto v = RoutePreference(text)) current->Distance = *v;
    current->completed = true;
  }

  void Add() {
    if (!current || !current->completed) return;
    if (!has_prefix || result.empty()) {
      result.push_back(current);
    } else if (current->Prefix.mask.Size().first > result.front()->Prefix.mask.Size().first) {
      result.front() = current;
    }
  }
};

}  // namespace corvane::adapter::bird
