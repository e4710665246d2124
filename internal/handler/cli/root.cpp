/*
 * Holds the program's root command, its host and port flags, and the run of a command line. The
 * root is built once on first use. The flag values live in a static record that the persistent
 * flags write into while parsing, and ConfiguredHost and ConfiguredPort read them afterwards.
 * Execute hooks client setup and teardown around the run when the chosen command needs the engine,
 * and any error ends the process through Exit.
 */
#include "internal/handler/cli/root.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "internal/handler/cli/client.h"
#include "pkg/version/version.h"

namespace corvane::handler::cli {
namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr uint16_t kDefaultPort = 30666;
// The environment prefix: a key's variable is the prefix, "_" and the key.
constexpr const char* kEnvPrefix = "CORVANE";

struct GlobalFlags {
  std::string host;
  uint16_t port = 0;
};

GlobalFlags& Flags() {
  // This is a function-local static, so the flags' bound storage exists before BuildRoot binds it,
  // whatever the static initialization order.
  static GlobalFlags flags;
  return flags;
}

// The variable of a configuration key, or nothing when unset or empty.
std::optional<std::string> Env(const std::string& key) {
  std::string name = std::string(kEnvPrefix) + "_" + key;
  // The whole name is upper-cased: key "host" reads CORVANE_HOST.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

command::CommandPtr NewVersionCommand() {
  auto cmd = std::make_shared<command::Command>();
  cmd->use = "version";
  cmd->short_help = "Print version of Corvane";
  cmd->example = fmt::format("  {} version", kProgramName);
  cmd->run = [](command::Command& self, const command::Args&) {
    self.OutOrStdout() << fmt::format("{} version: {}\n", version::App(), version::Version());
  };
  return cmd;
}

command::Command& BuildRoot() {
  // Built on the first call only; every later RootCommand and AddCommand sees the same tree.
  static command::CommandPtr root = [] {
    auto r = std::make_shared<command::Command>();
    r->use = kProgramName;
    r->short_help = "Corvane CLI tool";
    // Execute prints the error once; the usage text still comes from the parser.
    r->silence_errors = true;
    r->disable_auto_gen_tag = true;
    r->PersistentFlags().StringVar(&Flags().host, "host", kDefaultHost, "gRPC server host");
    r->PersistentFlags().Uint16Var(&Flags().port, "port", kDefaultPort, "gRPC server port");
    r->AddCommand(NewVersionCommand());
    return r;
  }();
  return *root;
}

}  // namespace

command::Command& RootCommand() { return BuildRoot(); }

void AddCommand(command::CommandPtr cmd) { RootCommand().AddCommand(std::move(cmd)); }

std::string ConfiguredHost() {
  // A typed --host wins even when empty; otherwise the flag still holds its default, 127.0.0.1.
  if (RootCommand().PersistentFlags().Changed("host")) return Flags().host;
  if (auto env = Env("host")) return *env;
  return Flags().host;
}

uint16_t ConfiguredPort() {
  if (RootCommand().PersistentFlags().Changed("port")) {
    if (Flags().port == 0) throw errors::New("invalid --port: 0 (must be a number from 1 to 65535)");
    return Flags().port;
  }
  if (auto env = Env("port")) {
    // Decimal digits only; anything else, 0 or more than 65535 is refused
    // rather than cut down to 16 bits.
    bool digits = env->size() <= 5 && env->find_first_not_of("0123456789") == std::string::npos;
    unsigned long v = digits ? std::stoul(*env) : 0;
    if (!digits || v == 0 || v > 65535) {
      throw errors::New(fmt::format("invalid CORVANE_PORT: {} (must be a number from 1 to 65535)", *env));
    }
    return static_cast<uint16_t>(v);
  }
  // When neither the flag nor the variable is given, this is the flag's default, 30666.
  return Flags().port;
}

bool shouldInitClient(const command::Args& args) {
  command::Command::Found found = RootCommand().Find(args);
  // When the arguments name no command, the client is set up anyway.
  if (found.err || found.cmd == nullptr) return true;
  auto it = found.cmd->annotations.find(kSkipClientInit);
  return it == found.cmd->annotations.end() || it->second != "true";
}

void Execute(int argc, char** argv) {
  command::Args args(argv + 1, argv + argc);
  command::Command& root = RootCommand();
  (void)ProcessContext();
  if (shouldInitClient(args)) {
    // These hooks are registered only for commands that need the engine, so a command annotated
    // with kSkipClientInit never opens a connection through them.
    root.OnInitialize([] { GRPCClient().init(); });
    root.OnFinalize([] { GRPCClient().Close(); });
  }
  command::Command::Result result = root.ExecuteC(args);
  if (result.err) {
    root.ErrOrStderr() << "Error: " << result.err->Message() << "\n";
    Exit(1);
  }
}

void Exit(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The connection's threads are not waited for: the run is over.
  std::_Exit(code);
}

std::string WrapEmptyString(std::string_view text) { return text.empty() ? "None" : std::string(text); }

}  // namespace corvane::handler::cli
