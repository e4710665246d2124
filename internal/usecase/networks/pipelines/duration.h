// The text form of a duration stored in a pipeline row: hours, minutes and
// seconds with unit letters ("5m0s", "1h0m0s", "1.5s", "0s"), and the reader
// that takes the same form and any sum of signed decimal numbers with the
// units ns, us, µs, ms, s, m and h ("300s", "1h30m"). Other readers of the
// row expect exactly this form, so it is kept byte for byte.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvane::usecase::networks::pipelines {

std::string DurationString(std::chrono::nanoseconds d);
// Throws errors::Error with the reader's text ("time: invalid duration \"x\"").
std::chrono::nanoseconds ParseDuration(std::string_view text);

}  // namespace corvane::usecase::networks::pipelines
