// Name templates for switch-side names ("bond-%.6s", "vxlan-%.6s-%s").
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::common::utils {

// One argument of a name template: a text, or a number. Anything with a
// String() method (UUIDs, addresses, Uint12) is taken as its text.
class TemplateArg {
 public:
  TemplateArg(std::string s) : text_(std::move(s)), kind_(Kind::kText) {}
  TemplateArg(std::string_view s) : text_(s), kind_(Kind::kText) {}
  TemplateArg(const char* s) : text_(s), kind_(Kind::kText) {}
  template <std::signed_integral T>
  TemplateArg(T v) : signed_(v), kind_(Kind::kSigned) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  TemplateArg(T v) : unsigned_(v), kind_(Kind::kUnsigned) {}
  template <typename T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  TemplateArg(const T& v) : text_(v.String()), kind_(Kind::kText) {}

  enum class Kind { kText, kSigned, kUnsigned };
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }

 private:
  std::string text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  Kind kind_;
};

// Formats a printf-style template with the verbs %s, %v, %d, %x, %X, %q and
// %% (flags "-" and "0", width and precision; "%.6s" keeps the first six
// characters). A template without "%" comes back unchanged and drops its
// arguments; without arguments, each "%" in the template gets an empty text.
// Missing and surplus arguments are marked in the result ("%!s(MISSING)",
// "%!(EXTRA ...)") rather than failing.
std::string NameByTemplateArgs(std::string_view tmpl, const std::vector<TemplateArg>& args);

template <typename... Args>
std::string NameByTemplate(std::string_view tmpl, const Args&... args) {
  return NameByTemplateArgs(tmpl, std::vector<TemplateArg>{TemplateArg(args)...});
}

}  // namespace corvane::common::utils
