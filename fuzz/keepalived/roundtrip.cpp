#include "fuzz/keepalived/roundtrip.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/adapter/keepalived/types.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived::fuzz {
namespace {

[[noreturn]] void broken(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "round trip broken (%s)\n--- rendered:\n%s\n--- rendered again:\n%s\n", what, first.c_str(),
               second.c_str());
  std::abort();
}

template <class T>
bool readInto(T& t, std::string_view text) {
  try {
    t.UnmarshalText(text);
    return true;
  } catch (const errors::Error&) {
    return false;
  }
}

template <class T>
bool valid(const T& t) {
  try {
    t.Validate();
    return true;
  } catch (const errors::Error&) {
    return false;
  }
}

}  // namespace

void RoundTrip(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Spec spec;
  if (readInto(spec, text) && valid(spec)) {
    std::string out = spec.MarshalText();
    Spec back;
    if (!readInto(back, out)) broken("included file does not read back", out, "");
    if (!spec.Equals(back)) broken("included file reads back different", out, back.MarshalText());
  }
  Configuration cfg;
  if (readInto(cfg, text) && valid(cfg)) {
    std::string out = cfg.MarshalText();
    Configuration back;
    if (!readInto(back, out)) broken("main file does not read back", out, "");
    if (!cfg.Equals(back)) broken("main file reads back different", out, back.MarshalText());
  }
}

}  // namespace corvane::adapter::keepalived::fuzz
