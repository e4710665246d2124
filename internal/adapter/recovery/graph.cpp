/*
 * Holds dependency rules between operations as an adjacency list over a vector of nodes, and
 * orders a set of operations with Kahn's algorithm. AddDependency grows nodes_ and successors_
 * together, so index i of one always matches index i of the other. TopologicalSort only reads
 * them. Both process-wide objects are built on first use.
 */
#include "internal/adapter/recovery/graph.h"

#include <algorithm>
#include <deque>

namespace corvane::adapter::recovery {

const errors::Error& ErrCycleDetected() {
  static const errors::Error e("cycle detected");
  return e;
}

Graph& DefaultGraph() {
  static Graph g;
  return g;
}

// Linear search: the same type pointer and action name give the same node. A new node gets an
// empty successor list so that successors_ stays as long as nodes_.
size_t Graph::nodeIndex(const Operation& op) {
  auto it = std::find(nodes_.begin(), nodes_.end(), op);
  if (it != nodes_.end()) return static_cast<size_t>(it - nodes_.begin());
  nodes_.push_back(op);
  successors_.emplace_back();
  return nodes_.size() - 1;
}

void Graph::AddDependency(const objects::Type& type, const std::string& action,
                          const std::vector<Operation>& successors) {
  size_t from = nodeIndex(Operation{&type, action});
  for (const auto& s : successors) {
    size_t to = nodeIndex(s);
    successors_[from].push_back(to);
  }
}

std::vector<Operation> Graph::TopologicalSort(const std::vector<Operation>& ops) const {
  if (ops.empty()) return {};
  // Nodes: the operations unknown to the rules first, then the rule graph.
  std::vector<Operation> nodes;
  for (const auto& op : ops) {
    if (std::find(nodes_.begin(), nodes_.end(), op) == nodes_.end() &&
        std::find(nodes.begin(), nodes.end(), op) == nodes.end()) {
      nodes.push_back(op);
    }
  }
  // Indices below offset are requested operations the rules don't name; they have no edges and
  // indegree zero, so they come out first. Rule node i sits at offset + i. For example, ops {z}
  // with rules a→b give nodes [z, a, b] and offset 1.
  const size_t offset = nodes.size();
  nodes.insert(nodes.end(), nodes_.begin(), nodes_.end());
  std::vector<size_t> indegree(nodes.size(), 0);
  for (const auto& list : successors_) {
    for (size_t s : list) ++indegree[offset + s];
  }
  std::deque<size_t> queue;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (indegree[i] == 0) queue.push_back(i);
  }
  std::vector<size_t> order;
  order.reserve(nodes.size());
  while (!queue.empty()) {
    size_t n = queue.front();
    queue.pop_front();
    order.push_back(n);
    // Operations outside the rules have no successor list to walk.
    if (n < offset) continue;
    for (size_t s : successors_[n - offset]) {
      if (--indegree[offset + s] == 0) queue.push_back(offset + s);
    }
  }
  // Nodes on a cycle never reach indegree zero, so fewer come out than went in. This throws for a
  // cycle anywhere in the rules, even among operations that were not asked for.
  if (order.size() != nodes.size()) throw ErrCycleDetected();
  std::vector<Operation> result;
  for (size_t n : order) {
    const auto& op = nodes[n];
    // Keeps only the requested operations, each once, even when ops names one twice.
    if (std::find(ops.begin(), ops.end(), op) != ops.end() &&
        std::find(result.begin(), result.end(), op) == result.end()) {
      result.push_back(op);
    }
  }
  return result;
}

}  // namespace corvane::adapter::recovery
