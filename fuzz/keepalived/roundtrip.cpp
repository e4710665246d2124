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

template <class T>
void check(std::string_view text, const char* what) {
  T first;
  if (!readInto(first, text) || !valid(first)) return;
  std::string r1 = first.MarshalText();
  T y;
  if (!readInto(y, r1)) broken(what, r1, "(does not read back)");
  std::string r2 = y.MarshalText();
  if (r2 != r1) broken(what, r1, r2);
  T z;
  if (!readInto(z, r2)) broken(what, r2, "(does not read back)");
  if (!y.Equals(z)) broken(what, r2, z.MarshalText());
}

void RoundTrip(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<Spec>(text, "included file");
  check<Configuration>(text, "main file");
}

}  // namespace corvane::adapter::keepalived::fuzz
