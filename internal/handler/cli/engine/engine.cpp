/*
 * Adds the engine group and its three leaves, each of which makes one engine call through
 * CallEngine. Flush builds its request from --soft in the pre-run hook, then in its run hook asks
 * for the typed word "flush" on the command's input before calling, and afterwards prints a fixed
 * success line. Reconfig and recovery are two instances of requestCommand, driven by a table of
 * texts. Its pre-run hook resets the request, the run hook keeps the response, and the post-run
 * hook prints the requested or refused line from the response's success field.
 */
#include "internal/handler/cli/engine/engine.h"

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "engine/engine.pb.h"
#include "internal/handler/cli/client.h"
#include "internal/handler/cli/root.h"
#include "pkg/protobuf/client/engine_client.h"

namespace corvane::handler::cli::engine {
namespace {

using protobuf::client::EngineClient;
using protobuf::client::NewEngineClient;

template <typename Req, typename Resp>
Resp CallEngine(grpc::Status (EngineClient::*method)(grpc::ClientContext*, const Req&, Resp*), const Req& request) {
  // Wraps the channel that the before-run hook opened in a fresh engine client for each call;
  // Invoke gives the call its own 300 s context and throws the call's error.
  auto client = NewEngineClient(NewGRPCClient());
  return Invoke(*client, method, request);
}

class flushCommand {
 public:
  command::CommandPtr NewCommand() {
    auto cmd = std::make_shared<command::Command>();
    cmd->use = "flush";
    cmd->short_help = "Clear networking sub-system";
    cmd->example = fmt::format("  {} engine flush\n", kProgramName);
    cmd->args = command::MaximumNArgs(0);
    cmd->pre_run = [this](command::Command&, const command::Args&) { PreRun(); };
    cmd->run = [this](command::Command& c, const command::Args&) { RunE(c); };
    cmd->post_run = [](command::Command& c, const command::Args&) { c.OutOrStdout() << "Flushed successfully\n"; };
    command_ = cmd.get();
    setFlags();
    return cmd;
  }

 private:
  void setFlags() {
    command_->Flags().BoolVar(&soft_, "soft", false, "Do not delete MGMT and corresponding External network");
  }

  void PreRun() {
    // Reset before setting, so no field from an earlier run stays in the request.
    request_ = ::engine::FlushRequest();
    request_.set_soft(soft_);
  }

  void RunE(command::Command& c) {
    // The approval comes first, and a refusal throws before any request is sent.
    approveFlush(c);
    try {
      CallEngine(&EngineClient::Flush, request_);
    } catch (const errors::Error& e) {
      // The engine's error keeps its own text behind the prefix, as in "failed to flush: <error>".
      throw errors::Errorf("failed to flush: {}", e);
    }
  }

  // Asks for the word "flush" on standard input before anything is deleted.
  void approveFlush(command::Command& c) {
    std::ostream& out = c.OutOrStdout();
    if (soft_) {
      out << "This will delete ALL VM's interfaces and all networks except Blackhole, MGMT and corresponding "
             "External network.\n";
    } else {
      out << "This will delete ALL VM's interfaces and ALL networks.\n";
    }
    out << "Type \"flush\" to continue: ";
    out.flush();
    std::istream& in = c.InOrStdin();
    std::string line;
    bool complete = false;
    // Reads one character at a time, so that reaching end of input before a newline can be told
    // apart from a finished line.
    for (char ch; in.get(ch);) {
      line += ch;
      if (ch == '\n') {
        complete = true;
        break;
      }
    }
    // Input that reaches its end without a newline, even "flush" itself, is refused; bad() picks
    // "read error" over "EOF" for the message.
    if (!complete) {
      // End of input before the line was finished: nothing was approved.
      throw errors::Errorf("failed to read approval: {}", errors::New(in.bad() ? "read error" : "EOF"));
    }
    const char* blanks = " \t\r\n\v\f";
    size_t b = line.find_first_not_of(blanks);
    // Blanks are trimmed at both ends, so "  flush \r\n" passes; the match is case-sensitive, so
    // "Flush" and a blank line are both cancelled.
    std::string word = b == std::string::npos ? "" : line.substr(b, line.find_last_not_of(blanks) - b + 1);
    if (word != "flush") throw errors::New("flush cancelled");
  }

  command::Command* command_ = nullptr;
  bool soft_ = false;
  ::engine::FlushRequest request_;
};

// reconfig and recovery: an empty request, one call, and a line that says
// whether the engine took it.
template <typename Req, typename Resp>
class requestCommand {
 public:
  // The example is a format string whose one {} receives the program name; requested and refused
  // are the two lines post_run can print.
  struct Texts {
    const char* use;
    const char* short_help;
    const char* long_help;
    const char* example;
    const char* failure;
    const char* requested;
    const char* refused;
  };
  using Method = grpc::Status (EngineClient::*)(grpc::ClientContext*, const Req&, Resp*);

  requestCommand(Texts texts, Method method) : texts_(texts), method_(method) {}

  command::CommandPtr NewCommand() {
    auto cmd = std::make_shared<command::Command>();
    cmd->use = texts_.use;
    cmd->short_help = texts_.short_help;
    cmd->long_help = texts_.long_help;
    cmd->example = fmt::format(fmt::runtime(texts_.example), kProgramName);
    cmd->args = command::NoArgs();
    // Each run starts from an empty request; these commands send no fields.
    cmd->pre_run = [this](command::Command&, const command::Args&) { request_ = Req(); };
    cmd->run = [this](command::Command&, const command::Args&) {
      try {
        // Kept in an optional, so a missing reply reads as not taken.
        response_ = CallEngine(method_, request_);
      } catch (const errors::Error& e) {
        throw errors::Errorf("{}: {}", texts_.failure, e);
      }
    };
    cmd->post_run = [this](command::Command& c, const command::Args&) {
      // Prints the refused line both when the engine answers with success false and when no
      // response is held.
      c.OutOrStdout() << (response_ && response_->success() ? texts_.requested : texts_.refused) << "\n";
    };
    return cmd;
  }

 private:
  Texts texts_;
  Method method_;
  Req request_;
  std::optional<Resp> response_;
};

using reconfigCommand = requestCommand<::engine::ReconfigRequest, ::engine::ReconfigResponse>;
using recoveryRestoreCommand = requestCommand<::engine::RecoveryRestoreRequest, ::engine::RecoveryRestoreResponse>;

command::CommandPtr newFlushCommand() { return command::Own(std::make_shared<flushCommand>()); }

// The texts follow field order: use, short help, long help, example, failure prefix, requested
// line and refused line.
command::CommandPtr newReconfigCommand() {
  return command::Own(std::make_shared<reconfigCommand>(
      reconfigCommand::Texts{"reconfig", "Send engine reconfig request",
                             "Send a SIGHUP-equivalent reconfiguration request to the engine.",
                             "  {} engine reconfig", "failed to reconfig engine", "Engine reconfig requested",
                             "Engine reconfig request failed"},
      &EngineClient::Reconfig));
}

command::CommandPtr newRecoveryRestoreCommand() {
  return command::Own(std::make_shared<recoveryRestoreCommand>(
      recoveryRestoreCommand::Texts{"recovery", "Run recovery restore", "Run recovery restore procedure on the engine.",
                                    "  {} engine recovery", "failed to run recovery restore",
                                    "Recovery restore requested", "Recovery restore request failed"},
      &EngineClient::RecoveryRestore));
}

}  // namespace

void Register() {
  auto engine = std::make_shared<command::Command>();
  engine->use = "engine";
  engine->short_help = "Manage engine";
  engine->AddCommand(newFlushCommand());
  engine->AddCommand(newReconfigCommand());
  engine->AddCommand(newRecoveryRestoreCommand());
  AddCommand(engine);
}

}  // namespace corvane::handler::cli::engine
