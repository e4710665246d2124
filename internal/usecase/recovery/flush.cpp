/*
 * Runs the "flush" use case: Run calls Validate, Resolve, Setup and run through Exec in that
 * order, and each stage hands its result to the next through the member fields. Validate reads the
 * soft flag from an engine.FlushRequest passed in through Set. Resolve asks the installed
 * FlushSource what exists and adds the dumpers reported by the dumper get use case. Setup turns
 * what was found into an ordered list of delete steps with Plan, and run executes each step as a
 * nested use-case run. The source is a process-wide shared pointer behind a mutex, so it can be
 * replaced while flushes read it.
 */
#include "internal/usecase/recovery/flush.h"

#include <mutex>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "internal/usecase/recovery/gate.h"

namespace corvane::usecase::recovery {

namespace pb = google::protobuf;

namespace {
// Function-local statics are built on first use, so SetFlushSource works no matter when other
// globals are initialized.
std::mutex& SourceMu() {
  static std::mutex mu;  // guards the installed source
  return mu;
}
std::shared_ptr<FlushSource>& Source() {
  static std::shared_ptr<FlushSource> s;
  return s;
}
}  // namespace

void SetFlushSource(std::shared_ptr<FlushSource> source) {
  std::lock_guard l(SourceMu());
  Source() = std::move(source);
}
// Returns a copy of the pointer, so a running flush keeps its source alive even if SetFlushSource
// replaces it meanwhile.
std::shared_ptr<FlushSource> CurrentFlushSource() {
  std::lock_guard l(SourceMu());
  return Source();
}
const errors::Error& ErrNoFlushSource() {
  static const errors::Error e = errors::New("the switch database is not available for flush");
  return e;
}

// Finds the message by full name in the generated pool, creates a fresh instance and fills it by
// parsing the dumped JSON. An unknown name or a bad field throws. For example,
// ("dumper.DeleteRequest", {{"id","x"}}) gives a request whose id is "x".
std::shared_ptr<Message> NewRequest(const std::string& message, const nlohmann::json& fields) {
  const auto* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
  if (d == nullptr) throw errors::Errorf("unknown request message {}", message);
  std::shared_ptr<Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
  auto status = pb::util::JsonStringToMessage(fields.dump(), m.get());
  if (!status.ok()) throw errors::Errorf("{}: {}", message, std::string(status.message()));
  return m;
}

// Keeps only a non-null engine.FlushRequest and ignores any other value or message type, so
// Validate then fails with request-not-provided.
void Flush::Set(std::any value) {
  if (auto* m = std::any_cast<std::shared_ptr<Message>>(&value)) {
    if (*m && (*m)->GetDescriptor()->full_name() == "engine.FlushRequest") request_ = *m;
  }
}

void Flush::Validate(const context::Context&) {
  Log().Debug("Running use-case", {{"stage", "validate"}});
  if (!request_) throw errors::Errorf("{}: flush", ErrRequestNotProvided());
  const auto* field = request_->GetDescriptor()->FindFieldByName("soft");
  const auto* refl = request_->GetReflection();
  // Soft only when the message has a "soft" field, the field is set and it is true; in every other
  // case the flush is hard.
  soft_ = field != nullptr && refl->HasField(*request_, field) && refl->GetBool(*request_, field);
}

void Flush::Resolve(const context::Context& ctx) {
  Log().Debug("Running use-case", {{"stage", "resolve"}});
  FlushResolved found;
  auto source = CurrentFlushSource();
  // With no source installed, the flush fails before it asks for dumpers.
  if (!source) throw ErrNoFlushSource();
  source->Resolve(ctx, Log(), found);
  try {
    // Dumpers are listed by running the dumper get use case with all=true and scanning the reply's
    // JSON form for entries with a string id. A reply of another type, JSON that does not parse
    // (parse is called without exceptions) or an errors::Error leaves the list empty.
    auto reply = usecase::Run(ctx, types::DumperGet(), {WithValue(NewRequest("dumper.GetRequest", {{"all", true}}))});
    if (reply && reply->GetDescriptor()->full_name() == "dumper.GetResponse") {
      std::string text;
      if (pb::util::MessageToJsonString(*reply, &text, pb::util::JsonPrintOptions()).ok()) {
        auto tree = nlohmann::json::parse(text, nullptr, false);
        if (tree.is_object() && tree.contains("dumper")) {
          for (const auto& d : tree["dumper"]) {
            if (d.contains("id") && d["id"].is_string()) found.dumpers.push_back(d["id"]);
          }
        }
      }
    }
  } catch (const errors::Error&) {
    // No dumpers to remove: the daemon's own failure is no reason to stop.
  }
  // resolved_ is set only after a complete Resolve; Setup refuses to plan without it.
  resolved_ = std::move(found);
}

// Steps run dependants first: dumpers, then erspan, rspan and span mirrors, collectors, storage
// interfaces, and libvirt interfaces (detach before delete). Networks follow by kind, with routers
// just before the datalink networks, and the steps end with DHCP relay, DHCP server, the resolver
// flush and the QoS policies. An empty FlushResolved still yields the three fixed DHCP and
// resolver steps.
std::vector<Flush::NamedStep> Flush::Plan(const FlushResolved& r, bool soft) {
  std::vector<NamedStep> steps;
  auto add = [&](const objects::Type& uc, std::shared_ptr<Message> req) { steps.push_back({&uc, std::move(req)}); };
  auto each = [](const std::map<std::string, std::vector<std::string>>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::vector<std::string>{} : it->second;
  };
  for (const auto& id : r.dumpers) add(types::DumperDelete(), NewRequest("dumper.DeleteRequest", {{"id", id}}));
  for (const auto& id : each(r.mirrors, "erspan"))
    add(types::DeleteMirrorErspan(), NewRequest("erspan.DeleteRequest", {{"id", id}}));
  for (const auto& id : each(r.mirrors, "rspan"))
    add(types::DeleteMirrorRspan(), NewRequest("rspan.DeleteRequest", {{"id", id}}));
  for (const auto& id : each(r.mirrors, "span"))
    add(types::DeleteMirrorSpan(), NewRequest("span.DeleteRequest", {{"id", id}}));
  for (const auto& id : r.collectors)
    add(types::FirewallLoggingCollectorDelete(),
        NewRequest("logging.DeleteCollectorRequest", {{"id", id}, {"force", true}}));
  for (const auto& id : r.ifacesStorage)
    add(types::DeleteInterfaceStorage(), NewRequest("iface_storage.DeleteRequest", {{"id", id}}));
  for (const auto& id : r.ifacesLibvirt) {
    add(types::DetachInterfaceLibvirt(), NewRequest("libvirt.DetachRequest", {{"id", id}}));
    add(types::DeleteInterfaceLibvirt(), NewRequest("libvirt.DeleteRequest", {{"id", id}}));
  }
  std::vector<std::string> kinds = {"l3", "l2c", "datalink", "l2", "storage", "blackhole", "mgmt", "external"};
  // A soft flush leaves blackhole and mgmt networks in place.
  if (soft) kinds = {"l3", "l2c", "datalink", "l2", "storage", "external"};
  struct Kind {
    const objects::Type& (*useCase)();
    const char* message;
  };
  const std::map<std::string, Kind> byKind = {
      {"l3", {&types::DeleteNetworkL3, "l3.DeleteRequest"}},
      {"l2c", {&types::DeleteNetworkL2c, "l2c.DeleteRequest"}},
      {"datalink", {&types::DeleteNetworkDatalink, "datalinkNetwork.DeleteRequest"}},
      {"l2", {&types::DeleteNetworkL2, "l2.DeleteRequest"}},
      {"storage", {&types::DeleteNetworkStorage, "storage.DeleteRequest"}},
      {"blackhole", {&types::DeleteNetworkBlackhole, "blackhole.DeleteRequest"}},
      {"mgmt", {&types::DeleteNetworkMgmt, "mgmt.DeleteRequest"}},
      {"external", {&types::DeleteNetworkExternal, "external.DeleteRequest"}},
  };
  for (const auto& kind : kinds) {
    if (kind == "datalink") {
      // For each router, its BGP object and then its static routes are deleted before the router
      // itself. For example, a router with a bgpID but an empty staticID gives BgpDelete, then
      // RouterDelete.
      for (const auto& router : r.routers) {
        if (!router.bgpID.empty())
          add(types::BgpDelete(), NewRequest("bgp.DeleteRequest", {{"bgp_uuid", router.bgpID}}));
        if (!router.staticID.empty())
          add(types::StaticDelete(),
              NewRequest("static.DeleteRequest", {{"static_uuid", router.staticID}, {"prefix", router.staticPrefixes}}));
        add(types::RouterDelete(), NewRequest("router.DeleteRequest", {{"router_uuid", router.id}}));
      }
    }
    // at() cannot throw here, because both kind lists name only keys of byKind.
    const auto& k = byKind.at(kind);
    for (const auto& id : each(r.networks, kind)) {
      nlohmann::json fields = nlohmann::json::object();
      // The blackhole request names no network, so each blackhole found adds the same empty
      // request. External deletes are sent with force false.
      if (kind != "blackhole") fields["network_uuid"] = id;
      if (kind == "external") fields["force"] = false;
      add(k.useCase(), NewRequest(k.message, fields));
    }
  }
  add(types::DhcpRelayDelete(), NewRequest("dhcp_relay.DeleteRequest", nlohmann::json::object()));
  add(types::DhcpServerDelete(), NewRequest("dhcp_server.DeleteRequest", nlohmann::json::object()));
  // A null request makes run call this use case with no option at all.
  add(types::ResolverDnsServiceFlushConfig(), nullptr);
  for (const auto& id : r.qosEgress)
    add(types::DeleteQosEgress(), NewRequest("qos_egress.DeleteRequest", {{"qos_egress_uuid", id}, {"force", true}}));
  for (const auto& id : r.qosIngress)
    add(types::DeleteQosIngress(),
        NewRequest("qos_ingress.DeleteRequest", {{"qos_ingress_uuid", id}, {"force", true}}));
  return steps;
}

void Flush::Setup(const context::Context&) {
  Log().Debug("Running use-case", {{"stage", "setup"}});
  if (!resolved_) throw errors::Errorf("{}: flush networks", ErrRequestNotResolved());
  // Validate always sets soft_; value_or only covers a Setup without it.
  usecases_ = Plan(*resolved_, soft_.value_or(false));
}

void Flush::run(const context::Context& ctx) {
  Log().Debug("Running use-case", {{"stage", "run"}});
  // The deletes run inside this admitted run: a replay waiting at the gate
  // must not refuse them.
  const auto nested = WithNestedRuns(ctx);
  std::vector<errors::Error> failures;
  for (const auto& step : usecases_) {
    try {
      if (step.request) {
        usecase::Run(nested, *step.useCase, {WithValue(step.request)});
      } else {
        usecase::Run(nested, *step.useCase);
      }
    } catch (...) {
      failures.push_back(errors::FromException(std::current_exception()));
    }
  }
  if (!failures.empty()) throw errors::Join(failures, "; ");
}

// An errors::Error passes through unchanged and any other exception is wrapped, so callers only
// catch errors::Error. On success the answer is an empty engine.FlushResponse.
std::shared_ptr<Message> Flush::Run(const context::Context& ctx) {
  try {
    Exec(ctx, [this](const context::Context& c) { Validate(c); });
    Exec(ctx, [this](const context::Context& c) { Resolve(c); });
    Exec(ctx, [this](const context::Context& c) { Setup(c); });
    Exec(ctx, [this](const context::Context& c) { run(c); });
  } catch (const errors::Error&) {
    throw;
  } catch (...) {
    throw errors::FromException(std::current_exception());
  }
  return NewRequest("engine.FlushResponse", nlohmann::json::object());
}

// Options are applied in order and null ones are skipped.
std::shared_ptr<UseCase> NewFlush(const context::Context&, const std::vector<Option>& options) {
  auto uc = std::make_shared<Flush>();
  for (const auto& opt : options) {
    if (opt) opt(*uc);
  }
  return uc;
}

}  // namespace corvane::usecase::recovery
