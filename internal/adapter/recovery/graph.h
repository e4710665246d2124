// The replay order: which journal operations must be replayed before which.
//
// The rules form a graph of operations (an object type and an action). The
// sort runs over the whole rule graph and then keeps the operations asked
// for, so an order that passes through an operation absent from the journal
// still holds (egress QoS before an L2 network, even without the external
// network between them).
#pragma once

#include <string>
#include <vector>

#include "internal/objects/type.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::recovery {

struct Operation {
  const objects::Type* type = nullptr;
  std::string action;
  bool operator==(const Operation&) const = default;
};

class Graph {
 public:
  // Appends each successor to the list of (type, action), in order; every
  // successor becomes a node. Start-up only.
  void AddDependency(const objects::Type& type, const std::string& action, const std::vector<Operation>& successors);
  // The operations ordered so that each comes after everything the rules
  // put before it (Kahn's algorithm, first in first out, over the rule graph
  // in the order rules were added; operations the graph does not know come
  // first, in the order given). Throws "cycle detected".
  std::vector<Operation> TopologicalSort(const std::vector<Operation>& ops) const;
  bool Empty() const { return nodes_.empty(); }

 private:
  size_t nodeIndex(const Operation& op);
  std::vector<Operation> nodes_;               // in the order first named
  std::vector<std::vector<size_t>> successors_;
};

// The process-wide rules, filled by the replay use case at start-up.
Graph& DefaultGraph();

const errors::Error& ErrCycleDetected();  // "cycle detected"

}  // namespace corvane::adapter::recovery
