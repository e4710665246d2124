/*
 * Builds the `tools` command group and its two leaves, `connections` and `trace`, each a class
 * whose hooks share one object's flag storage, request and response. Flags are bound into a
 * private struct when the command is made; pre-run turns them into a request message, run sends it
 * through a tools gRPC client, and post-run writes the answer to the command's output. `trace`
 * adds a validation hook that takes either an OpenFlow match built from typed flags or a raw flow
 * text, never both. Register attaches the group to the root and both leaves to the group.
 */
#include "internal/handler/cli/tools/tools.h"

#include <fmt/format.h>

#include "internal/handler/cli/client.h"
#include "internal/handler/cli/root.h"
#include "internal/handler/cli/utils/openflow_match.h"
#include "pkg/protobuf/client/tools_client.h"
#include "tools/tools.pb.h"

namespace corvane::handler::cli::tools {
namespace {

using protobuf::client::NewToolsClient;
using protobuf::client::ToolsClient;

// A function-local static, so the group is created once, on the first call, and Register and
// AddCommand both add to that same instance.
command::CommandPtr& ToolsCommand() {
  static command::CommandPtr cmd = [] {
    auto c = std::make_shared<command::Command>();
    c->use = "tools";
    c->short_help = "Diagnostic tools";
    return c;
  }();
  return cmd;
}

template <typename Req, typename Resp>
Resp CallTools(grpc::Status (ToolsClient::*method)(grpc::ClientContext*, const Req&, Resp*), const Req& request) {
  // Each call gets its own client on a connection from NewGRPCClient; nothing is reused between
  // calls.
  auto client = NewToolsClient(NewGRPCClient());
  // The call's error goes out unchanged: these commands add no step name.
  return Invoke(*client, method, request);
}

// The parts shared by both commands' records.
command::CommandPtr NewToolCommand(const char* use, const char* short_help) {
  auto cmd = std::make_shared<command::Command>();
  cmd->use = use;
  cmd->short_help = short_help;
  // Both leaves take flags only: NoArgs has the parser reject any positional argument.
  cmd->args = command::NoArgs();
  cmd->disable_auto_gen_tag = true;
  cmd->silence_usage = true;
  return cmd;
}

class connectionsCommand {
 public:
  command::CommandPtr NewCommand() {
    command::CommandPtr cmd = NewToolCommand("connections", "Dump OVS conntrack entries");
    // The hooks capture this, so the connectionsCommand must outlive cmd; each hook reads the
    // member the previous one filled: request_ from pre-run, response_ from run.
    cmd->pre_run = [this](command::Command& c, const command::Args&) { PreRun(c); };
    cmd->run = [this](command::Command&, const command::Args&) {
      response_ = CallTools(&ToolsClient::Connections, request_);
    };
    cmd->post_run = [this](command::Command& c, const command::Args&) {
      // The connections text is written as returned, with no line break added.
      c.OutOrStdout() << response_.connections();
    };
    // Command must be set before setFlags, which registers every flag on it.
    Command = cmd.get();
    setFlags();
    return cmd;
  }

  command::Command* Command = nullptr;

 private:
  void setFlags() {
    command::FlagSet& f = Command->Flags();
    f.StringVar(&flags_.iface, "interface", "", "OVS interface name");
    f.BoolVar(&flags_.verbose, "verbose", false, "Include extended conntrack fields and statistics");
    f.StringVar(&flags_.sourceIP, "source-ip", "", "Original source IP address");
    f.StringVar(&flags_.destinationIP, "destination-ip", "", "Original destination IP address");
    f.Uint32Var(&flags_.sourcePort, "source-port", 0, "Original source port");
    f.Uint32Var(&flags_.destinationPort, "destination-port", 0, "Original destination port");
    f.StringVar(&flags_.protocol, "protocol", "", "Protocol name (tcp, udp, icmp, icmpv6, sctp, dccp)");
    f.StringVar(&flags_.network, "network", "", "Network UUID");
    f.Uint32Var(&flags_.zone, "zone", 0, "Conntrack zone");
    f.Uint32Var(&flags_.mark, "mark", 0, "Include only entries with this conntrack mark");
    f.BoolVar(&flags_.includeLocalhost, "include-localhost", false, "Include entries containing 127.0.0.1");
    f.BoolVar(&flags_.invertMatch, "invert-match", false,
              "Exclude entries matching simple conditions: protocol, source/destination IP, source/destination port; "
              "does not invert network, zone, mark, interface, or localhost handling");
    // At most one of these four selectors may be given in one run.
    Command->MarkFlagsMutuallyExclusive({"interface", "network", "zone", "mark"});
  }

  void PreRun(command::Command& c) {
    // Starts from a fresh message so no field from an earlier run carries over.
    request_ = ::tools::ConnectionsRequest();
    request_.set_verbose(flags_.verbose);
    request_.set_source_ip(flags_.sourceIP);
    request_.set_destination_ip(flags_.destinationIP);
    request_.set_protocol(flags_.protocol);
    request_.set_invert_match(flags_.invertMatch);
    // These six fields are set only when their flag was given, so a flag left at its 0 or empty
    // default leaves the request field untouched; verbose, the two IPs, protocol, invert-match and
    // include-localhost are always copied.
    if (c.Changed("interface")) request_.set_interface(flags_.iface);
    if (c.Changed("network")) request_.set_network(flags_.network);
    if (c.Changed("zone")) request_.set_zone(flags_.zone);
    if (c.Changed("mark")) request_.set_mark(flags_.mark);
    if (c.Changed("source-port")) request_.set_source_port(flags_.sourcePort);
    if (c.Changed("destination-port")) request_.set_destination_port(flags_.destinationPort);
    request_.set_include_localhost(flags_.includeLocalhost);
  }

  // Storage the flag parser writes into; PreRun is the only reader.
  struct {
    std::string iface;
    bool verbose = false;
    std::string sourceIP;
    std::string destinationIP;
    uint32_t sourcePort = 0;
    uint32_t destinationPort = 0;
    std::string protocol;
    std::string network;
    uint32_t zone = 0;
    uint32_t mark = 0;
    bool includeLocalhost = false;
    bool invertMatch = false;
  } flags_;
  ::tools::ConnectionsRequest request_;
  ::tools::ConnectionsResponse response_;
};

class traceCommand {
 public:
  command::CommandPtr NewCommand() {
    command::CommandPtr cmd = NewToolCommand("trace", "Run OVS OpenFlow trace");
    // Validation runs in the persistent pre-run hook and leaves validated_.match holding the typed
    // match, an empty match, or the typed result when --raw is given; PreRun depends on it having
    // run first.
    cmd->persistent_pre_run = [this](command::Command& c, const command::Args&) { validateFlags(c); };
    cmd->pre_run = [this](command::Command& c, const command::Args&) { PreRun(c); };
    cmd->run = [this](command::Command&, const command::Args&) { response_ = CallTools(&ToolsClient::Trace, request_); };
    // Unlike the connections output, the trace text gets a line break after it.
    cmd->post_run = [this](command::Command& c, const command::Args&) { c.OutOrStdout() << response_.trace() << "\n"; };
    Command = cmd.get();
    setFlags();
    return cmd;
  }

  command::Command* Command = nullptr;

 private:
  void setFlags() {
    command::FlagSet& f = Command->Flags();
    f.StringVar(&flags_.network, "network", "", "Network UUID");
    f.StringVar(&flags_.inPort, "in-port", "", "Input OVS port/interface name");
    f.BoolVar(&flags_.generate, "generate", false,
              "DANGEROUS: allow side effects. This is not real packet generation; it can modify OVS internal state, "
              "create learned-table garbage, and break traffic.");
    f.StringVar(&flags_.raw, "raw", "", "Raw OVS trace flow fields. Mutually exclusive with typed match flags");
    // PacketMode must be set before Bind, which reads it to pick help texts and to leave out the
    // mask flags.
    flags_.filter.PacketMode = true;
    flags_.filter.Bind(*Command, "");
    Command->MarkFlagRequired("network");
    Command->MarkFlagRequired("in-port");
  }

  void validateFlags(command::Command& c) {
    // Null when no typed match flag was given; throws on a bad match value such as a VLAN id of
    // 5000.
    validated_.match = flags_.filter.BuildIfSet(c);
    if (c.Changed("raw")) {
      // A --raw of only whitespace, such as "  ", counts as empty.
      if (flags_.raw.find_first_not_of(" \t\n\r\v\f") == std::string::npos) {
        throw errors::New("--raw cannot be empty");
      }
      if (validated_.match != nullptr) throw errors::New("--raw is mutually exclusive with typed match flags");
    } else if (validated_.match == nullptr) {
      // Neither --raw nor typed flags: an empty match, so PreRun can always dereference the
      // pointer when --raw is absent.
      validated_.match = std::make_unique<openflow::Match>();
    }
  }

  void PreRun(command::Command& c) {
    request_ = ::tools::TraceRequest();
    request_.set_network(flags_.network);
    request_.set_in_port(flags_.inPort);
    request_.set_generate(flags_.generate);
    // Raw text and match are alternatives: exactly one goes into the request, chosen by the same
    // Changed test validateFlags used.
    if (c.Changed("raw")) {
      request_.set_raw(flags_.raw);
    } else {
      *request_.mutable_match() = *validated_.match;
    }
  }

  struct {
    std::string network;
    std::string inPort;
    bool generate = false;
    std::string raw;
    utils::OpenFlowMatchFlags filter;
  } flags_;
  struct {
    std::unique_ptr<openflow::Match> match;
  } validated_;
  ::tools::TraceRequest request_;
  ::tools::TraceResponse response_;
};

command::CommandPtr newConnectionsCommand() { return command::Own(std::make_shared<connectionsCommand>()); }
command::CommandPtr newTraceCommand() { return command::Own(std::make_shared<traceCommand>()); }

}  // namespace

void AddCommand(command::CommandPtr cmd) { ToolsCommand()->AddCommand(std::move(cmd)); }

void Register() {
  // The group goes onto the root first, then both leaves into the group.
  cli::AddCommand(ToolsCommand());
  AddCommand(newConnectionsCommand());
  AddCommand(newTraceCommand());
}

}  // namespace corvane::handler::cli::tools
