// Replies captured from a real BIRD 2.0.12 (two daemons in network
// namespaces, BGP, BFD and static routes), kept as fixtures for the parsers.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace corvane::adapter::bird::testing {

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/internal/adapter/bird/testdata/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace corvane::adapter::bird::testing
