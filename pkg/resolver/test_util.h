// Temporary directories and file helpers of the resolver tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/harness/tempdir.h"

namespace corvane::resolver::testing {

struct TmpDir : tests::harness::TmpDir {
  TmpDir() : tests::harness::TmpDir("resolver") {}
};
using tests::harness::Slurp;
using tests::harness::Spit;

}  // namespace corvane::resolver::testing
