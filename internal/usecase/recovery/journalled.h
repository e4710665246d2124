// The journalled request types: which request message is stored under which
// object type and operation, and which use case replays it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/recovery/point.h"
#include "internal/objects/type.h"

namespace corvane::usecase::recovery {

struct JournalledRequest {
  std::string message;  // full protobuf name, "l2.CreateRequest"
  std::string package;  // journal keys
  std::string type;
  std::string operation;
  const objects::Type& (*replay)();  // the use case the replay runs
};
const std::vector<JournalledRequest>& JournalledRequests();

// The replay of an operation: runs `useCase` with the stored request and the
// replay option, and throws its failure.
std::shared_ptr<const adapter::recovery::NamedAction> ReplayAction(const std::string& operation,
                                                                   const objects::Type& useCase);
// A point of a journalled request (its object type, operation and replay
// from the table), bound to `request`.
adapter::recovery::Point NewRecoveryPoint(std::shared_ptr<google::protobuf::Message> request);

// Registers a point of every journalled request type, so that the journal
// reads and replays all of them. Start-up only.
void RegisterJournalledRequests();

}  // namespace corvane::usecase::recovery
