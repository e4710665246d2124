// The shapes every leaf of the command trees is made of. A leaf makes one
// unary call and prints its answer, so a leaf is a row of data — its texts,
// flags, checks, request, method, failure text and printer — laid over one of
// two shapes, and a group is a record with a use line and a short text:
//
// - Declared (`Declared`): the checks run in the run hook, so after the
//   parser's argument rule, required-flag and flag-group checks.
// - Command object (`Object`): the checks run in the persistent pre-run hook,
//   so before the parser's required-flag and group checks (a missing --id
//   then reads as "invalid UUID length: 0"); the request is taken in the
//   pre-run hook, the call made in the run hook, the answer printed in the
//   post-run hook, which the parser runs only after a successful call.
//
// Which check's message wins therefore follows from the shape a row picks,
// never from code of the leaf itself. The verb helpers below (show, delete,
// update) give the requests and printers that many rows share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/handler/cli/client.h"
#include "internal/handler/cli/root.h"
#include "pkg/command/command.h"
#include "pkg/errors/error.h"
#include "pkg/protobuf/client/api_client.h"

namespace corvane::handler::cli::utils {

enum class FlagKind {
  kString,
  kBool,
  kUint16,
  kUint32,
  kInt32,
  kStrings,      // comma-separated, repeatable
  kStringArray,  // one item a use
  kIP,
  kIPs,
  kIPNet,
};

// One flag of a leaf: name, one-letter form, kind, default as typed on a
// command line, help text and whether the parser requires it.
struct FlagRow {
  std::string name{};
  std::string shorthand{};
  FlagKind kind = FlagKind::kString;
  std::string def{};
  std::string usage{};
  bool required = false;
  bool hidden = false;
};

struct FlagGroups {
  std::vector<std::vector<std::string>> one_required{};
  std::vector<std::vector<std::string>> exclusive{};
};

// The parsed flag values of one leaf, by flag name.
class Values {
 public:
  void Declare(command::Command& cmd, const FlagRow& row);
  const std::string& Text(const std::string& name) const;
  bool Bool(const std::string& name) const;
  uint64_t Uint(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  const std::vector<std::string>& List(const std::string& name) const;

 private:
  struct Slot {
    FlagKind kind;
    std::string text;
    bool flag = false;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    std::vector<std::string> list;
  };
  const Slot& At(const std::string& name) const;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

// What a leaf's checks and request builder read: the positional arguments
// and the flags, with whether each was given on the command line.
class Input {
 public:
  Input(command::Command& cmd, const command::Args& args, const Values& values)
      : cmd_(cmd), args_(args), values_(values) {}
  const command::Args& args() const { return args_; }
  // The all switch of a show command: no positional argument.
  bool all() const { return args_.empty(); }
  const std::string& arg0() const { return args_.at(0); }
  bool Changed(const std::string& name) const { return cmd_.Changed(name); }
  const std::string& Text(const std::string& name) const { return values_.Text(name); }
  bool Bool(const std::string& name) const { return values_.Bool(name); }
  uint64_t Uint(const std::string& name) const { return values_.Uint(name); }
  int64_t Int(const std::string& name) const { return values_.Int(name); }
  const std::vector<std::string>& List(const std::string& name) const { return values_.List(name); }

 private:
  command::Command& cmd_;
  const command::Args& args_;
  const Values& values_;
};

// How a leaf takes the engine connection: its own handle from NewGRPCClient,
// closed when the call returns, or the shared connection, left open for the
// client core to close.
enum class Connection { kOwn, kShared };

enum class Shape { kDeclared, kObject };

// One leaf. `Req` and `Resp` are the call's messages.
template <typename Req, typename Resp>
struct Leaf {
  std::string use{};
  std::string short_help{};
  std::string long_help{};
  std::string example{};
  command::ArgsRule args{};  // empty: the parser accepts any arguments
  std::vector<FlagRow> flags{};
  FlagGroups groups{};
  // Command objects whose persistent pre-run hook refuses positional
  // arguments itself ("too many arguments").
  bool refuse_args = false;
  // The checks in their order, then the request; throws the first failure.
  std::function<Req(const Input&)> request{};
  // The one call.
  std::function<Resp(const Req&)> method{};
  // The failure of the call: a format whose {} takes the call's error text;
  // empty: the call's error as it is.
  std::function<std::string(const Input&, const Req&)> failure{};
  Connection connection = Connection::kShared;
  bool silence_usage = false;
  // Success output.
  std::function<void(std::ostream&, const Input&, const Req&, const Resp&)> print{};
};

template <typename Client, typename Req, typename Resp>
std::function<Resp(const Req&)> Method(std::unique_ptr<Client> (*make)(const protobuf::client::Connection&),
                                       grpc::Status (Client::*method)(grpc::ClientContext*, const Req&, Resp*)) {
  return [make, method](const Req& request) {
    auto client = make(NewGRPCClient());
    return Invoke(*client, method, request);
  };
}

// A group: no run hook, so the parser prints its help.
command::CommandPtr Group(std::string use, std::string short_help, std::vector<command::CommandPtr> children = {});

// The parts of a record that do not depend on the messages.
struct Record {
  command::CommandPtr cmd;
  std::shared_ptr<Values> values;
};
Record NewRecord(const std::string& use, const std::string& short_help, const std::string& long_help,
                 const std::string& example, const command::ArgsRule& args, const std::vector<FlagRow>& flags,
                 const FlagGroups& groups, bool silence_usage);
// The call's failure made into the leaf's error.
errors::Error CallFailure(const std::string& format, const errors::Error& cause);
[[noreturn]] void TooManyArguments();

template <typename Req, typename Resp>
command::CommandPtr Build(Shape shape, Leaf<Req, Resp> leaf) {
  Record rec = NewRecord(leaf.use, leaf.short_help, leaf.long_help, leaf.example, leaf.args, leaf.flags, leaf.groups,
                         leaf.silence_usage);
  struct State {
    Leaf<Req, Resp> leaf;
    std::shared_ptr<Values> values;
    Req request;
    Resp response;
  };
  auto st = std::make_shared<State>(State{std::move(leaf), rec.values, Req(), Resp()});
  auto call = [st](const Input& in) {
    try {
      st->response = st->leaf.method(st->request);
    } catch (const errors::Error& e) {
      if (st->leaf.connection == Connection::kOwn) GRPCClient().Close();
      if (!st->leaf.failure) throw;
      throw CallFailure(st->leaf.failure(in, st->request), e);
    }
    if (st->leaf.connection == Connection::kOwn) GRPCClient().Close();
  };
  command::Command& c = *rec.cmd;
  if (shape == Shape::kDeclared) {
    c.run = [st, call](command::Command& self, const command::Args& args) {
      Input in(self, args, *st->values);
      st->request = st->leaf.request(in);
      call(in);
      if (st->leaf.print) st->leaf.print(self.OutOrStdout(), in, st->request, st->response);
    };
  } else {
    c.persistent_pre_run = [st](command::Command& self, const command::Args& args) {
      if (st->leaf.refuse_args && !args.empty()) TooManyArguments();
      Input in(self, args, *st->values);
      st->request = st->leaf.request(in);
    };
    c.run = [st, call](command::Command& self, const command::Args& args) { call(Input(self, args, *st->values)); };
    c.post_run = [st](command::Command& self, const command::Args& args) {
      Input in(self, args, *st->values);
      if (st->leaf.print) st->leaf.print(self.OutOrStdout(), in, st->request, st->response);
    };
  }
  c.Keep(st);
  return rec.cmd;
}

template <typename Req, typename Resp>
command::CommandPtr Declared(Leaf<Req, Resp> leaf) {
  return Build(Shape::kDeclared, std::move(leaf));
}
template <typename Req, typename Resp>
command::CommandPtr Object(Leaf<Req, Resp> leaf) {
  return Build(Shape::kObject, std::move(leaf));
}

// ---- verb helpers ----

// A fixed failure text ("failed to delete network: {}").
inline auto Fails(std::string format) {
  return [format](const Input&, const auto&) { return format; };
}

// A line printed on success, whatever the answer.
template <typename Req, typename Resp>
std::function<void(std::ostream&, const Input&, const Req&, const Resp&)> Says(std::string line) {
  return [line](std::ostream& out, const Input&, const Req&, const Resp&) { out << line << '\n'; };
}

// "<text><the reply's network_uuid>" on success (the create leaves whose
// engine names the new network).
template <typename Req, typename Resp>
std::function<void(std::ostream&, const Input&, const Req&, const Resp&)> SaysCreated(std::string text) {
  return [text](std::ostream& out, const Input&, const Req&, const Resp& resp) {
    out << text << resp.network_uuid() << '\n';
  };
}

// show [id]: `all` when no argument is given, else the first argument as typed.
template <typename Req>
Req AllOrId(const Input& in) {
  Req r;
  if (in.all()) {
    r.set_all(true);
  } else {
    r.set_network_uuid(in.arg0());
  }
  return r;
}

// delete <id>: the argument as typed.
template <typename Req>
Req ById(const Input& in) {
  Req r;
  r.set_network_uuid(in.arg0());
  return r;
}

// Prints every network of a reply with `print(out, network, brief)`, or the
// empty-reply line.
template <typename Resp, typename Printer>
void PrintAll(std::ostream& out, const Resp& resp, const char* none, bool brief, Printer print) {
  if (resp.network_size() == 0) {
    out << none << '\n';
    return;
  }
  for (const auto& n : resp.network()) print(out, n, brief);
}

// delete <id>: exactly one argument, sent as typed; `done` on success.
template <typename Req, typename Resp>
Leaf<Req, Resp> DeleteLeaf(std::string short_help, std::string example, std::function<Resp(const Req&)> method,
                           std::string failure, std::string done, Connection connection) {
  return Leaf<Req, Resp>{
      .use = "delete <id>",
      .short_help = std::move(short_help),
      .example = std::move(example),
      .args = command::ExactArgs(1),
      .request = ById<Req>,
      .method = std::move(method),
      .failure = Fails(std::move(failure)),
      .connection = connection,
      .print = Says<Req, Resp>(std::move(done)),
  };
}

// show [id]: all networks, briefly, or the one named, in full; `none` for an
// empty reply.
template <typename Req, typename Resp, typename Printer>
Leaf<Req, Resp> ShowLeaf(std::string short_help, std::string example, std::function<Resp(const Req&)> method,
                         std::string failure, const char* none, Printer printer, Connection connection) {
  return Leaf<Req, Resp>{
      .use = "show [id]",
      .short_help = std::move(short_help),
      .example = std::move(example),
      .request = AllOrId<Req>,
      .method = std::move(method),
      .failure = Fails(std::move(failure)),
      .connection = connection,
      .print = [none, printer](std::ostream& out, const Input& in, const Req&, const Resp& resp) {
        PrintAll(out, resp, none, in.all(), printer);
      },
  };
}

// The UUID of --id (or another flag) as the command objects read it:
// "invalid UUID format: %w" with the parser's reason.
std::string CanonicalID(const Input& in, const std::string& flag = "id");
// An optional id: parsed when given (else `message` with the text as
// typed), generated when empty; the text sent is the one typed.
std::string IdOrNew(const Input& in, const std::string& flag, const std::string& message);
// Refuses a text that is no UUID with `message` ({} the text as typed).
void RequireUUID(const std::string& text, const std::string& message);
// The same for an optional flag: an empty value is not looked at.
void OptionalUUID(const Input& in, const std::string& flag, const std::string& message);

}  // namespace corvane::handler::cli::utils
