// Reading keepalived's statistics dump.
#include <fmt/format.h>

#include <charconv>

#include "internal/adapter/keepalived/dump.h"
#include "internal/adapter/keepalived/errors.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

std::string_view trimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Counts leading spaces and tabs on the untrimmed line, each as one column.
size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// Maps a section and a label to the counter it sets, or to nullptr for labels that are ignored. A
// label not found in a known section is ignored. Any other section, including none, falls through
// to the top-level labels, so Became master is counted even under an unknown header.
uint64_t* counter(InstanceStats& st, std::string_view section, std::string_view key) {
  if (section == "Advertisements") {
    if (key == "Received") return &st.Advertisements.Received;
    if (key == "Sent") return &st.Advertisements.Sent;
    return nullptr;
  }
  if (section == "Packet Errors") {
    if (key == "Length") return &st.PacketErrors.Length;
    if (key == "TTL") return &st.PacketErrors.TTL;
    if (key == "Invalid Type") return &st.PacketErrors.InvalidType;
    if (key == "Advertisement Interval") return &st.PacketErrors.AdvertInterval;
    if (key == "Address List") return &st.PacketErrors.AddressList;
    return nullptr;
  }
  if (section == "Authentication Errors") {
    if (key == "Invalid Type") return &st.AuthErrors.InvalidType;
    if (key == "Type Mismatch") return &st.AuthErrors.TypeMismatch;
    if (key == "Failure") return &st.AuthErrors.Failure;
    return nullptr;
  }
  if (section == "Priority Zero") {
    if (key == "Received") return &st.PriorityZero.Received;
    if (key == "Sent") return &st.PriorityZero.Sent;
    return nullptr;
  }
  if (key == "Became master") return &st.BecameMaster;
  if (key == "Released master") return &st.ReleasedMaster;
  return nullptr;
}

}  // namespace

// Instances is cleared first and filled as lines are read, so a throw part-way through leaves the
// instances read so far.
void StatsDump::UnmarshalText(std::string_view text) {
  Instances.clear();
  InstanceStats* cur = nullptr;
  std::string section;
  size_t section_indent = 0;
  bool in_section = false;
  size_t start = 0;
  // Using <= lets a last line without a newline be read; a trailing newline yields one empty line,
  // which is skipped.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(start, nl - start);
    start = nl + 1;
    std::string_view line = trimView(raw);
    if (line.empty()) continue;
    std::string lowered(line.substr(0, 14));
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The header is matched without regard to case, but the name is split off only for the two
    // exact spellings. Any other spelling keeps the whole line as the name, for example "vrrp
    // instance: low".
    if (lowered == "vrrp instance:") {
      InstanceStats st;
      if (line.rfind("VRRP Instance:", 0) == 0 || line.rfind("vrrp Instance:", 0) == 0) {
        st.Name = std::string(trimView(line.substr(14)));
      } else {
        st.Name = std::string(line);
      }
      Instances.push_back(std::move(st));
      // cur is taken after push_back because push_back can move earlier elements.
      cur = &Instances.back();
      in_section = false;
      continue;
    }
    // Lines before the first instance header, such as a preamble, are skipped.
    if (!cur) continue;
    size_t indent = indentOf(raw);
    // A section holds the lines indented deeper than its header.
    if (in_section && indent <= section_indent) in_section = false;
    // Any line ending in a colon opens a section, so a label with an empty value becomes a header
    // rather than a value.
    if (line.back() == ':') {
      section = std::string(line.substr(0, line.size() - 1));
      section_indent = indent;
      in_section = true;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = trimView(line.substr(colon + 1));
    uint64_t v = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), v, 10);
    // Values must be plain base-10 unsigned numbers. -1, +1 and 0x1 all throw, even for labels
    // that counter ignores.
    if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size()) {
      throw errors::New(fmt::format("strconv.ParseUint: parsing \"{}\": invalid syntax", value));
    }
    if (uint64_t* c = counter(*cur, in_section ? std::string_view(section) : std::string_view(), key)) *c = v;
  }
}

// The first instance with the name wins; otherwise ErrInstanceNotFound is thrown.
const InstanceStats& StatsDump::FindInstance(const std::string& name) const {
  for (const auto& i : Instances) {
    if (i.Name == name) return i;
  }
  throw ErrInstanceNotFound();
}

}  // namespace corvane::adapter::keepalived
