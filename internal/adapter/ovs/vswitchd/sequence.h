// Iteration sources: a function that calls a visitor once for each element
// and stops as soon as the visitor returns false.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::adapter::ovs::vswitchd {

template <typename T>
using Visitor = std::function<bool(const T&)>;
template <typename T>
using Seq = std::function<void(const Visitor<T>&)>;
template <typename K, typename V>
using Visitor2 = std::function<bool(const K&, const V&)>;
template <typename K, typename V>
using Seq2 = std::function<void(const Visitor2<K, V>&)>;

// The elements of a list, in list order.
template <typename T>
Seq<T> SeqOf(std::vector<T> items) {
  return [items = std::move(items)](const Visitor<T>& visit) {
    for (const auto& item : items) {
      if (!visit(item)) return;
    }
  };
}

// The (key, record) pairs of a map ordered by the records' ID() as unsigned
// numbers; the key is what the visitor receives. Records with one ID have
// no defined order.
template <typename Rec>
Seq2<uint32_t, std::shared_ptr<Rec>> SortedByID(const std::unordered_map<uint32_t, std::shared_ptr<Rec>>& m) {
  return [&m](const Visitor2<uint32_t, std::shared_ptr<Rec>>& visit) {
    std::vector<uint32_t> keys;
    keys.reserve(m.size());
    for (const auto& [k, _] : m) keys.push_back(k);
    std::sort(keys.begin(), keys.end(), [&m](uint32_t a, uint32_t b) { return m.at(a)->ID() < m.at(b)->ID(); });
    for (uint32_t k : keys) {
      if (!visit(k, m.at(k))) return;
    }
  };
}

}  // namespace corvane::adapter::ovs::vswitchd
