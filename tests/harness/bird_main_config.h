// BIRD's part of a host set-up for tests and benchmarks that run a real
// BIRD: the filters and functions the engine's router files name, and the
// router tree taken in by globs. The router files come first: they declare
// the tables the others use, and their names (random UUIDs) give no order
// of their own.
#pragma once

#include <string>

#include <fmt/format.h>

namespace corvane::tests::harness {

inline std::string BirdMainConfig(const std::string& router_tree) {
  return fmt::format(R"(router id 192.0.2.2;
protocol device {{}}
filter KernelImport {{ accept; }}
filter KernelExport {{ reject; }}
filter UplinkImport {{ accept; }}
filter DownlinkImport {{ accept; }}
filter MeshImport {{ accept; }}
filter MeshExport {{ accept; }}
filter OtherImport {{ accept; }}
filter OtherExport {{ accept; }}
function UplinkExport(ip nh) {{ return net.len > 0; }}
function DownlinkExport(ip nh) {{ return net.len > 0; }}
include "{0}/*/*-router.conf";
include "{0}/*/*-bgp.conf";
include "{0}/*/*-static.conf";
)",
                     router_tree);
}

}  // namespace corvane::tests::harness
