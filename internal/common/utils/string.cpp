/*
 * A printf-style formatter for names. NameByTemplateArgs scans the template and parses each
 * directive's flags, width and precision into a Spec. It hands the verb and the next argument to
 * FormatOne, which renders the value and pads it through Pad. Unknown verbs, missing, surplus and
 * unfinished directives are written into the output as markers instead of failing.
 */
#include "internal/common/utils/string.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::common::utils {

namespace {

struct Spec {
  bool minus = false;
  bool zero = false;
  // -1 marks width or precision as not given.
  int width = -1;
  int precision = -1;
};

// Keeps the first n characters (code points) of UTF-8 text.
std::string TruncateRunes(const std::string& s, int n) {
  size_t i = 0;
  int count = 0;
  while (i < s.size() && count < n) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. A byte that is no valid lead counts as one
    // character, and std::min stops at a sequence cut off by the end.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return s.substr(0, i);
}

std::string Pad(std::string s, const Spec& spec, bool numeric) {
  if (spec.width < 0 || static_cast<int>(s.size()) >= spec.width) return s;
  size_t fill = static_cast<size_t>(spec.width) - s.size();
  if (spec.minus) return s + std::string(fill, ' ');
  // "-" wins over "0"; zeros go after a leading minus, so -42 at width 5 becomes -0042.
  if (spec.zero && numeric) {
    size_t sign = (!s.empty() && s[0] == '-') ? 1 : 0;
    return s.substr(0, sign) + std::string(fill, '0') + s.substr(sign);
  }
  return std::string(fill, ' ') + s;
}

// Signed and unsigned numbers both show as int in the markers.
std::string TypeName(const TemplateArg& a) { return a.kind() == TemplateArg::Kind::kText ? "string" : "int"; }

std::string ValueText(const TemplateArg& a) {
  switch (a.kind()) {
    case TemplateArg::Kind::kText:
      return a.text();
    case TemplateArg::Kind::kSigned:
      return std::to_string(a.signed_value());
    case TemplateArg::Kind::kUnsigned:
      return std::to_string(a.unsigned_value());
  }
  return {};
}

std::string FormatOne(char verb, const Spec& spec, const TemplateArg& a) {
  const bool text = a.kind() == TemplateArg::Kind::kText;
  switch (verb) {
    case 's':
    case 'v': {
      std::string s = ValueText(a);
      // Precision truncates text only; numbers ignore it here.
      if (text && spec.precision >= 0) s = TruncateRunes(s, spec.precision);
      return Pad(std::move(s), spec, !text);
    }
    case 'q':
      if (!text) break;
      // fmt's debug format quotes and escapes the text.
      return Pad(fmt::format("{:?}", a.text()), spec, false);
    case 'd':
      if (text) break;
      return Pad(ValueText(a), spec, true);
    case 'x':
    case 'X': {
      std::string s;
      if (text) {
        std::string t = a.text();
        // For text, precision limits bytes, not characters, before each byte becomes two hex
        // digits.
        if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < t.size()) t.resize(spec.precision);
        for (unsigned char c : t) s += fmt::format("{:02x}", c);
      } else if (a.kind() == TemplateArg::Kind::kSigned) {
        int64_t v = a.signed_value();
        // -(v + 1) + 1 in unsigned form takes the magnitude without overflowing at INT64_MIN; -255
        // gives -ff.
        s = v < 0 ? "-" + fmt::format("{:x}", static_cast<uint64_t>(-(v + 1)) + 1) : fmt::format("{:x}", v);
      } else {
        s = fmt::format("{:x}", a.unsigned_value());
      }
      if (verb == 'X') std::transform(s.begin(), s.end(), s.begin(), ::toupper);
      return Pad(std::move(s), spec, true);
    }
    default:
      break;
  }
  // Reached for an unknown verb or one that does not suit the argument: %d with "a" gives
  // %!d(string=a).
  return fmt::format("%!{}({}={})", verb, TypeName(a), ValueText(a));
}

}  // namespace

std::string NameByTemplateArgs(std::string_view tmpl, const std::vector<TemplateArg>& given) {
  // Counts every "%", those of "%%" included, so a call without arguments gets one empty text per
  // sign.
  size_t percents = static_cast<size_t>(std::count(tmpl.begin(), tmpl.end(), '%'));
  if (percents == 0) return std::string(tmpl);
  std::vector<TemplateArg> args = given;
  if (args.empty()) args.assign(percents, TemplateArg(std::string()));

  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < tmpl.size()) {
    char c = tmpl[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    Spec spec;
    // '+', ' ' and '#' are accepted but have no effect.
    while (i < tmpl.size() && (tmpl[i] == '-' || tmpl[i] == '0' || tmpl[i] == '+' || tmpl[i] == ' ' ||
                               tmpl[i] == '#')) {
      if (tmpl[i] == '-') spec.minus = true;
      if (tmpl[i] == '0') spec.zero = true;
      ++i;
    }
    while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') {
      // std::max lifts the -1 "not given" value to 0 before the first digit is added.
      spec.width = std::max(spec.width, 0) * 10 + (tmpl[i] - '0');
      ++i;
    }
    if (i < tmpl.size() && tmpl[i] == '.') {
      ++i;
      // A "." with no digits means precision 0.
      spec.precision = 0;
      while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') {
        spec.precision = spec.precision * 10 + (tmpl[i] - '0');
        ++i;
      }
    }
    // A template that ends inside a directive gets the NOVERB marker.
    if (i >= tmpl.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = tmpl[i++];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    out += FormatOne(verb, spec, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += TypeName(args[k]) + "=" + ValueText(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace corvane::common::utils
