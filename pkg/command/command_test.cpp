/*
 * Exercises the command tree end to end. Each test builds a fresh Tree, runs ExecuteC on an
 * argument list and checks what reached the captured out and err streams, the error in the Result,
 * and the trace of hooks that fired. The trace shows both the order of the hooks and whether the
 * initialiser and finaliser ran at all. That separates failures found while parsing from failures
 * found after initialisation. The last two tests drive the markdown page generator and the
 * generated bash completion script.
 */
#include "pkg/command/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvane::command {
namespace {

// A small tree shaped like the real program's.
struct Tree {
  // The hook lambdas capture this and the flag values hold pointers into the fields below, so each
  // test builds its own Tree in place and uses it where it stands.
  CommandPtr root = std::make_shared<Command>();
  std::string host;
  uint16_t port = 0;
  bool soft = false;
  std::string dir;
  uint32_t zone = 0, mark = 0;
  // Records hook names in firing order; init and close come from the root's initialiser and
  // finaliser.
  std::vector<std::string> trace;
  std::ostringstream out, err;

  Tree() {
    root->use = "app";
    root->short_help = "App tool";
    // With errors silenced the message stays out of err, so tests compare only usage text there
    // and read the message from the Result.
    root->silence_errors = true;
    root->PersistentFlags().StringVar(&host, "host", "127.0.0.1", "gRPC server host");
    root->PersistentFlags().Uint16Var(&port, "port", 30666, "gRPC server port");
    root->SetOut(&out);
    root->SetErr(&err);
    root->OnInitialize([this] { trace.push_back("init"); });
    root->OnFinalize([this] { trace.push_back("close"); });

    auto engine = std::make_shared<Command>();
    engine->use = "engine";
    engine->short_help = "Manage engine";

    auto flush = std::make_shared<Command>();
    flush->use = "flush";
    flush->short_help = "Clear networking sub-system";
    flush->example = "  app engine flush\n";
    // Any word after flush is an argument error, which is reported only after the initialiser has
    // run, as the extra case below shows.
    flush->args = MaximumNArgs(0);
    flush->Flags().BoolVar(&soft, "soft", false, "Do not delete MGMT");
    flush->pre_run = [this](Command&, const Args&) { trace.push_back("pre"); };
    flush->run = [this](Command&, const Args&) {
      trace.push_back("run");
      // Passing --soft makes run throw, which the hook test uses to show that post_run is skipped
      // while the finaliser still runs.
      if (soft) throw errors::New("failed to flush: boom");
    };
    flush->post_run = [this](Command&, const Args&) { trace.push_back("post"); };
    // The hook is set on engine but records the name of the command actually run, so running flush
    // records ppre:flush.
    engine->persistent_pre_run = [this](Command& c, const Args&) { trace.push_back("ppre:" + c.Name()); };

    auto reconfig = std::make_shared<Command>();
    reconfig->use = "reconfig";
    reconfig->short_help = "Send engine reconfig request";
    reconfig->long_help = "Send a reconfiguration request to the engine.";
    reconfig->example = "  app engine reconfig";
    reconfig->args = NoArgs();
    reconfig->run = [this](Command&, const Args&) { trace.push_back("reconfig:" + host + ":" + std::to_string(port)); };
    engine->AddCommand(flush);
    engine->AddCommand(reconfig);

    auto conns = std::make_shared<Command>();
    conns->use = "connections";
    conns->short_help = "Dump entries";
    conns->silence_usage = true;
    conns->Flags().Uint32Var(&zone, "zone", 0, "Conntrack zone");
    conns->Flags().Uint32Var(&mark, "mark", 0, "Conntrack mark");
    conns->Flags().StringVar(&dir, "dir", "", "Directory");
    // The required flag and the exclusive pair are both checked after initialisation, and with
    // silence_usage set their errors print no usage.
    conns->MarkFlagRequired("dir");
    conns->MarkFlagsMutuallyExclusive({"zone", "mark"});
    conns->run = [this](Command&, const Args&) { trace.push_back("conns"); };

    root->AddCommand(engine);
    root->AddCommand(conns);
  }

  // ExecuteC returns the Result instead of exiting, so every test reads the error from it.
  Command::Result Run(const Args& args) { return root->ExecuteC(args); }
};

TEST(CommandTest, RootHelpListsChildrenFlagsAndTheHint) {
  Tree t;
  auto r = t.Run({});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(t.out.str(),
            "App tool\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  connections Dump entries\n"
            "  engine      Manage engine\n"
            "  help        Help about any command\n"
            "\n"
            "Flags:\n"
            "  -h, --help          help for app\n"
            "      --host string   gRPC server host (default \"127.0.0.1\")\n"
            "      --port uint16   gRPC server port (default 30666)\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
  EXPECT_TRUE(t.trace.empty()) << "help runs no initialiser";
}

TEST(CommandTest, LeafHelpShowsUseLineExamplesAndGlobalFlags) {
  Tree t;
  auto r = t.Run({"engine", "reconfig", "--help"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(t.out.str(),
            "Send a reconfiguration request to the engine.\n"
            "\n"
            "Usage:\n"
            "  app engine reconfig [flags]\n"
            "\n"
            "Examples:\n"
            "  app engine reconfig\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for reconfig\n"
            "\n"
            "Global Flags:\n"
            "      --host string   gRPC server host (default \"127.0.0.1\")\n"
            "      --port uint16   gRPC server port (default 30666)\n");
  EXPECT_TRUE(t.trace.empty());
}

TEST(CommandTest, ParentAloneOrWithAnUnknownWordPrintsItsHelp) {
  // The root's -h takes the same path as a parent named with no runnable child: help on out,
  // nothing on err, no hooks.
  for (Args args : {Args{"engine"}, Args{"engine", "bogus"}, Args{"-h"}}) {
    Tree t;
    auto r = t.Run(args);
    EXPECT_FALSE(r.err);
    EXPECT_TRUE(t.err.str().empty());
    EXPECT_TRUE(t.trace.empty());
    EXPECT_NE(t.out.str().find("Usage:"), std::string::npos);
  }
}

TEST(CommandTest, HooksRunInOrderAndFinalisersRunOnEveryWayOut) {
  Tree t;
  EXPECT_FALSE(t.Run({"engine", "flush"}).err);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "ppre:flush", "pre", "run", "post", "close"}));

  Tree f;
  auto r = f.Run({"engine", "flush", "--soft"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "failed to flush: boom");
  // A throwing run skips post_run but not the finaliser, and nothing is written to out.
  EXPECT_EQ(f.trace, (std::vector<std::string>{"init", "ppre:flush", "pre", "run", "close"}));
  // Usage of the failing command, then an empty line; the caller prints the error.
  EXPECT_EQ(f.err.str(),
            "Usage:\n"
            "  app engine flush [flags]\n"
            "\n"
            "Examples:\n"
            "  app engine flush\n"
            "\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for flush\n"
            "      --soft   Do not delete MGMT\n"
            "\n"
            "Global Flags:\n"
            "      --host string   gRPC server host (default \"127.0.0.1\")\n"
            "      --port uint16   gRPC server port (default 30666)\n"
            "\n");
  EXPECT_TRUE(f.out.str().empty());
}

// Parser errors such as unknown flags, bad values, a missing flag value or an unknown command
// leave the trace empty, so they stop before the initialiser. Argument-count, stray-word,
// required-flag and exclusive-group errors show init and close. The 70000 case fails because
// --port holds 16 bits.
TEST(CommandTest, ErrorsOfTheParserAndTheRules) {
  struct Case {
    Args args;
    std::string err;
    bool usage;
    std::vector<std::string> trace;
  } cases[] = {
      {{"engine", "flush", "--bogus"}, "unknown flag: --bogus", true, {}},
      {{"engine", "flush", "-x"}, "unknown shorthand flag: 'x' in -x", true, {}},
      {{"engine", "flush", "--soft=maybe"},
       "invalid argument \"maybe\" for \"--soft\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
       true,
       {}},
      {{"--port", "70000", "engine", "reconfig"},
       "invalid argument \"70000\" for \"--port\" flag: strconv.ParseUint: parsing \"70000\": value out of range",
       true,
       {}},
      {{"engine", "reconfig", "--host"}, "flag needs an argument: --host", true, {}},
      {{"engine", "flush", "extra"}, "accepts at most 0 arg(s), received 1", true, {"init", "close"}},
      {{"engine", "reconfig", "extra"}, "unknown command \"extra\" for \"app engine reconfig\"", true, {"init", "close"}},
      {{"engne"}, "unknown command \"engne\" for \"app\"\n\nDid you mean this?\n\tengine\n", false, {}},
      {{"connections"}, "required flag(s) \"dir\" not set", false, {"init", "close"}},
      {{"connections", "--dir", "d", "--zone", "0", "--mark=1"},
       "if any flags in the group [zone mark] are set none of the others can be; [mark zone] were all set",
       false,
       {"init", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Tree t;
    auto r = t.Run(c.args);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Message(), c.err);
    // Checks only whether a usage block was printed, not its text.
    EXPECT_EQ(t.err.str().find("Usage:") != std::string::npos, c.usage) << t.err.str();
    EXPECT_EQ(t.trace, c.trace);
  }
}

TEST(CommandTest, FlagsMayStandBeforeAndBetweenCommandWords) {
  Tree t;
  // The persistent --port stands before every command word and --host between engine and reconfig;
  // both values reach reconfig's run.
  EXPECT_FALSE(t.Run({"--port", "1", "engine", "--host=10.0.0.5", "reconfig"}).err);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "ppre:reconfig", "reconfig:10.0.0.5:1", "close"}));
  EXPECT_TRUE(t.root->Changed("port"));

  Tree u;
  // --zone is read with base 0, so 0x10 gives 16.
  EXPECT_FALSE(u.Run({"connections", "--dir", "d", "--zone", "0x10"}).err);
  EXPECT_EQ(u.zone, 16u);
  // Index 1 is connections, following the order the root help lists: completion, connections,
  // engine, help.
  EXPECT_TRUE(u.root->Commands()[1]->Changed("zone"));
  EXPECT_FALSE(u.root->Commands()[1]->Changed("mark"));
}

TEST(CommandTest, HelpCommandShowsTheNamedCommand) {
  Tree t;
  EXPECT_FALSE(t.Run({"help", "engine"}).err);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "close"})) << "the help command is an ordinary command";
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(t.out.str().rfind("Manage engine\n\nUsage:\n  app engine [command]\n", 0), 0u) << t.out.str();
}

TEST(CommandTest, MarkdownPageHasSectionsAndRewrittenLinks) {
  Tree t;
  t.root->disable_auto_gen_tag = true;
  // Running once first leaves the root with the children its help lists, so index 2 is engine and
  // its first child is flush.
  t.Run({"engine"});
  Command* flush = t.root->Commands()[2]->Commands()[0];
  std::ostringstream page;
  // The link handler wraps each file name in angle brackets, which shows that the parent link
  // target app_engine.md passes through it.
  GenMarkdownCustom(*flush, page, [](const std::string& name) { return "<" + name + ">"; });
  EXPECT_EQ(page.str(),
            "## app engine flush\n\n"
            "Clear networking sub-system\n\n"
            "```\napp engine flush [flags]\n```\n\n"
            "### Examples\n\n```\n  app engine flush\n\n```\n\n"
            "### Options\n\n```\n  -h, --help   help for flush\n      --soft   Do not delete MGMT\n```\n\n"
            "### Options inherited from parent commands\n\n```\n"
            "      --host string   gRPC server host (default \"127.0.0.1\")\n"
            "      --port uint16   gRPC server port (default 30666)\n```\n\n"
            "### SEE ALSO\n\n"
            "* [app engine](<app_engine.md>)\t - Manage engine\n\n");
}

TEST(CommandTest, BashCompletionCompletesWordsAndFlagsOfTheTree) {
  Tree t;
  t.Run({"engine"});
  std::string script = testing::TempDir() + "/completion.bash";
  {
    std::ofstream f(script);
    t.root->GenBashCompletion(f);
  }
  // Sources the script in a fresh bash, sets COMP_WORDS and COMP_CWORD as the shell would, calls
  // __app_complete and prints COMPREPLY joined by spaces; stderr is merged so script errors show
  // up in the compared text.
  auto complete = [&](const std::string& words, int cword) {
    std::string cmd = "bash -c 'source " + script + "; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                      std::to_string(cword) + "; __app_complete; echo \"${COMPREPLY[*]}\"' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
  };
  EXPECT_EQ(complete("app e", 1), "engine\n");
  // The flag --port and its value are skipped when walking the words, so word 4 completes among
  // engine's children.
  EXPECT_EQ(complete("app --port 1 engine f", 4), "flush\n");
  EXPECT_EQ(complete("app engine flush --s", 3), "--soft\n");
  // Both the flag --help and the --host inherited from the root match the prefix.
  EXPECT_EQ(complete("app engine flush --h", 3), "--help --host\n");
  EXPECT_EQ(complete("app connections --dir \"\"", 3), "\n") << "a flag value is left to the shell";
}

}  // namespace
}  // namespace corvane::command
