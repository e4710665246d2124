#include "fuzz/keepalived/roundtrip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// The bytes as the values of an instance built in code (the way the engine
// builds them, not read from text): the first 8 bytes are the advert
// interval, the rest, split at NUL bytes, the words written unquoted (the
// interface, the notify user and group, a tracked script) and quoted (the
// notify command). What validates must read back equal.
Instance built(std::string_view bytes) {
  Instance x;
  x.Name = "vi1";
  x.State = State::kBackup;
  x.Interface = "eth0";
  x.VirtualRouterID = 51;
  x.Priority = 100;
  if (bytes.size() >= sizeof(double)) {
    std::memcpy(&x.AdvertInt, bytes.data(), sizeof(double));
    bytes.remove_prefix(sizeof(double));
  }
  std::vector<std::string> w;
  for (size_t at = 0; at <= bytes.size() && w.size() < 5;) {
    size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) end = bytes.size();
    w.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  w.resize(5);
  if (!w[0].empty()) x.Interface = w[0];
  if (!w[1].empty()) {
    x.Notify.emplace();
    x.Notify->Master = NotifyScript{w[1], w[2], w[3]};
  }
  if (!w[4].empty()) x.TrackScripts = {TrackRef{w[4], {}, {}}};
  return x;
}

}  // namespace

void BuiltRoundTrip(const uint8_t* data, size_t size) {
  Instance x = built(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!valid(x)) return;
  std::string text = x.MarshalText();
  Spec s;
  if (!readInto(s, text)) broken("built instance", text, "(does not read back)");
  if (s.VRRP.Instances.size() != 1) broken("built instance", text, s.VRRP.String());
  if (!s.VRRP.Instances[0].Equals(x)) broken("built instance", text, s.VRRP.Instances[0].MarshalText());
}

void RoundTrip(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<Spec>(text, "included file");
  check<Configuration>(text, "main file");
  BuiltRoundTrip(data, size);
}

}  // namespace corvane::adapter::keepalived::fuzz
