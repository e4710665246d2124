// "flush": tears down what the engine configured on the host, dependants
// before what they depend on, by running each thing's own delete use case.
// What exists is found on the live system (FlushSource), not in the journal.
// Every step runs even when an earlier one fails; the failures come back as
// one error, their texts joined with "; ".
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/usecase/entry.h"

namespace corvane::usecase::recovery {

struct FlushRouter {
  std::string id;
  std::string bgpID;     // empty: no BGP
  std::string staticID;  // empty: no static routes
  std::vector<std::string> staticPrefixes;
};

struct FlushResolved {
  std::vector<std::string> ifacesLibvirt;
  std::vector<std::string> ifacesStorage;
  std::map<std::string, std::vector<std::string>> networks;  // overlay name -> network UUIDs
  std::vector<std::string> qosEgress;
  std::vector<std::string> qosIngress;
  std::map<std::string, std::vector<std::string>> mirrors;  // "span", "rspan", "erspan" -> UUIDs
  std::vector<std::string> collectors;
  std::vector<FlushRouter> routers;
  std::vector<std::string> dumpers;
};

// Reads what the flush must remove from the switch database and the
// routers' configuration (everything but the dumpers).
class FlushSource {
 public:
  virtual ~FlushSource() = default;
  virtual void Resolve(const context::Context& ctx, const log::Logger& log, FlushResolved& found) = 0;
};
// Register() installs the engine's (SwitchFlushSource, flush_ovsdb.h); tests
// put their own.
void SetFlushSource(std::shared_ptr<FlushSource> source);
std::shared_ptr<FlushSource> CurrentFlushSource();
// "the switch database is not available for flush"
const errors::Error& ErrNoFlushSource();

class Flush : public Entry, public HasSet {
 public:
  using Step = std::function<void(const context::Context&)>;
  struct NamedStep {
    const objects::Type* useCase;
    std::shared_ptr<Message> request;  // null: no option at all
  };

  std::shared_ptr<Message> Run(const context::Context& ctx) override;
  std::string Type() const override { return "flush"; }
  void Set(std::any value) override;

  // The ordered deletes for what was found.
  static std::vector<NamedStep> Plan(const FlushResolved& found, bool soft);

 private:
  void Validate(const context::Context& ctx);
  void Resolve(const context::Context& ctx);
  void Setup(const context::Context& ctx);
  void run(const context::Context& ctx);

  std::shared_ptr<Message> request_;
  std::optional<bool> soft_;
  std::optional<FlushResolved> resolved_;
  std::vector<NamedStep> usecases_;
};
std::shared_ptr<UseCase> NewFlush(const context::Context& ctx, const std::vector<Option>& options);

// A request message by full protobuf name, fields given in its JSON form.
std::shared_ptr<Message> NewRequest(const std::string& message, const nlohmann::json& fields);

}  // namespace corvane::usecase::recovery
