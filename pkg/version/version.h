// The program's version banner.
#pragma once

#include <string>

namespace corvane::version {

// The application name set at build time ("corvane").
std::string App();
// The version text set at build time ("0.1.0-1").
std::string Version();

// Seven lines: application, version, branch, revision, builder, build date
// and the compiler that built the program.
std::string Detail();

// The pieces, for tests: revision from commit and branch, and the build
// date text from the build-date value (or the executable's time).
std::string Revision(const std::string& commit, const std::string& branch);
std::string BuildTime(const std::string& build_date);

}  // namespace corvane::version
