// One row of a command tree's case table, and the runner that checks it
// against the real corvctl and the fake engine:
//
//   {"l2 create: bad id", {"network", "l2", "create", "--id", "x", ...},
//    .error = "invalid L2 network UUID: x"}                  // no call made
//   {"l2 show one", {"network", "l2", "show", kID},
//    .method = "/service.Networks/L2Get", .reply = kL2Net,
//    .request = "network_uuid: \"...\"", .out = "@l2_show_full.txt"}
//
// A failing row expects standard output empty, standard error the failing
// command's usage text, an empty line and "Error: <error>", and exit status 1.
// `out` starting with "@" names a golden file under golden/<tree>/; with
// CORVANE_UPDATE_GOLDEN=1 in the environment the runner writes it instead.
// "<uuid>" in an expected request or output stands for any canonical UUID.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/cli/fake_engine.h"

namespace corvane::tests::cli {

struct Case {
  std::string name{};
  std::vector<std::string> argv{};
  // The method the row scripts and expects; empty: no call expected.
  std::string method{};
  std::string reply{};  // text format
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message{};
  // The request expected (text format); ignored without a method.
  std::string request{};
  std::string out{};
  // The error line's text; empty for a success.
  std::string error{};
  // The usage text is printed before the error (false for failures that end
  // the process before the parser, such as a failed health check).
  bool usage = true;
};

// Runs one row against `engine`; reports failures through gtest.
void RunCase(FakeEngine& engine, const Case& c, const std::string& tree);

// The usage text that corvctl prints for the command `path` names.
std::string UsageOf(const std::vector<std::string>& path);

// Whether `actual` matches `expected`, where "<uuid>" in `expected` matches
// a canonical UUID.
bool Matches(const std::string& expected, const std::string& actual);

// The golden file's text, or "" when it does not exist; Write replaces it.
std::string ReadGolden(const std::string& tree, const std::string& name);
void WriteGolden(const std::string& tree, const std::string& name, const std::string& text);
bool UpdatingGoldens();

}  // namespace corvane::tests::cli
