// What a use case is besides its stage bodies: one row of data a use case.
//
// Each area keeps one table of these rows (the networks' in
// internal/usecase/networks/register.cpp) and registers the rows that carry
// a factory. The shapes (shapes.h) read their row for everything that varies
// between use cases of one shape: the type, the request and response
// messages, the phrase of the precondition errors and where it goes, the
// start line, the stage records, the stage runner, whether a delete takes a
// missing journal entry as done, and the lock keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/objects/type.h"
#include "internal/usecase/usecase.h"

namespace corvane::usecase::shape {

// Where a use case's phrase goes around a framework error value: in front
// ("create l2 network: request not provided") or behind ("request not
// provided: get l2 network").
enum class Phrase { kFront, kBehind };

// The record a run opens with.
enum class StartLine {
  kNone,
  kRequest,    // debug "Running use-case" with the attribute "request"
  kFormatted,  // debug "Running <type> use-case with request <request>\n"
};

// The record each stage opens with ("Running use-case", attribute "stage").
enum class StageRecords { kNone, kDebug, kInfo };

// How stages are called.
enum class Runner {
  kLogging,  // Entry::Exec: a failure is recorded "Running use-case failed"
  kSilent,   // usecase::Exec: no record
  kDirect,   // one after another, no transaction, no rollbacks (plain deletes)
};

class Description;
using Factory = Constructor (*)(const Description& row);

class Description {
 public:
  const objects::Type& (*type)();
  std::string_view request;   // full protobuf name, "l2.CreateRequest"
  std::string_view response;  // full protobuf name, "l2.CreateResponse"
  std::string_view phrase;    // "create l2 network"
  Phrase place = Phrase::kFront;
  StartLine start = StartLine::kNone;
  StageRecords records = StageRecords::kNone;
  Runner runner = Runner::kLogging;
  // A delete's Remove (an update's rewrite) takes a missing journal entry
  // as nothing to do.
  bool tolerate_missing_entry = true;
  // The lock keys the run holds from before Resolve until it has ended,
  // rollbacks included; see locks.h.
  std::vector<std::string_view> locks;
  // Null: no use case is built for the row; its type keeps answering
  // "unknown use-case".
  Factory factory = nullptr;

  const objects::Type& Type() const { return type(); }
  // `sentinel` wrapped with the phrase on the row's side; it still matches
  // the sentinel.
  errors::Error Precondition(const errors::Error& sentinel) const;
};

// Registers every row of `rows` that has a factory, in order.
void RegisterRows(const std::vector<Description>& rows);

// A factory of the use case `UC`, which is built from its row.
template <typename UC>
Constructor FactoryOf(const Description& row) {
  if (row.request != UC::Request::descriptor()->full_name() ||
      row.response != UC::Response::descriptor()->full_name()) {
    objects::Fatal(errors::Errorf("use-case {}: row names {} -> {}, its use case takes {} -> {}", row.Type().GetName(),
                                  row.request, row.response, UC::Request::descriptor()->full_name(),
                                  UC::Response::descriptor()->full_name()));
  }
  const Description* r = &row;
  return [r](const context::Context&, const std::vector<Option>& options) -> std::shared_ptr<UseCase> {
    auto uc = std::make_shared<UC>(*r);
    for (const auto& opt : options) {
      if (opt) opt(*uc);
    }
    return uc;
  };
}

}  // namespace corvane::usecase::shape
