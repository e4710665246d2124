// A fake kernel for ethtool tests: answers the command records the way the
// kernel does, from a small description of one interface, and keeps every
// record it was sent.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pkg/ethtool/ethtool.h"
#include "pkg/ethtool/records.h"

namespace corvane::ethtool::testing {

// One interface as the fake kernel sees it; a default entry answers GLINKSETTINGS with an all-zero
// record, whose word count of 0 the decoder refuses.
struct FakeInterface {
  std::vector<std::string> feature_names;       // by index
  // UINT32_MAX means unset; any other value is reported as the feature count even when it
  // disagrees with the names, such as 5 with three names.
  std::uint32_t reported_count = UINT32_MAX;    // GSSET_INFO count; default: names' size
  // Keyed by block index; the four words go to available, requested, active and never_changed in
  // that order, and blocks at or past the request's size are dropped.
  std::map<std::uint32_t, std::array<std::uint32_t, 4>> blocks;  // GFEATURES by block
  records::DrvInfo drvinfo{};
  records::ChannelsRec channels{};
  // Copied over the whole 96-byte record, so its own command word and its word count at byte 15
  // are what the caller reads back.
  std::array<std::uint8_t, 96> link{};          // GLINKSETTINGS reply
  // The request is still recorded in the Sent list before this error is returned.
  int error = 0;                                // every request fails with it
};

// One request as the fake received it; record stays empty for every command but SFEATURES and
// GLINKSETTINGS.
struct Sent {
  std::uint32_t cmd;
  std::vector<std::uint8_t> record;  // the record as sent (SFEATURES, GLINKSETTINGS)
};

class FakeTransport : public Transport {
 public:
  // Neither pointer is owned, so both must outlive the transport; entries added to the map later
  // are seen by later requests.
  FakeTransport(std::map<std::string, FakeInterface>* ifaces, std::vector<Sent>* sent)
      : ifaces_(ifaces), sent_(sent) {}

  int Request(std::string_view if_name, void* record) override {
    std::uint32_t cmd;
    std::memcpy(&cmd, record, sizeof cmd);
    auto* bytes = static_cast<std::uint8_t*>(record);
    Sent s{cmd, {}};
    // The bytes are taken before any reply is written, so the test sees what the client sent, such
    // as the word count it asked with.
    if (cmd == records::kSFeatures) s.record.assign(bytes, bytes + sizeof(records::SFeatures));
    if (cmd == records::kGLinkSettings) s.record.assign(bytes, bytes + 96);
    sent_->push_back(std::move(s));
    auto it = ifaces_->find(std::string(if_name));
    // An unknown interface answers ENODEV, after its request has been recorded.
    if (it == ifaces_->end()) return ENODEV;
    const auto& fi = it->second;
    if (fi.error) return fi.error;
    switch (cmd) {
      case records::kGDrvInfo:
        std::memcpy(record, &fi.drvinfo, sizeof fi.drvinfo);
        // The stored record's cmd is overwritten so the reply carries the command even when the
        // test left it zero.
        static_cast<records::DrvInfo*>(record)->cmd = cmd;
        break;
      case records::kGChannels:
        std::memcpy(record, &fi.channels, sizeof fi.channels);
        static_cast<records::ChannelsRec*>(record)->cmd = cmd;
        break;
      case records::kGSsetInfo: {
        auto* r = static_cast<records::SsetInfo*>(record);
        r->data[0] = fi.reported_count != UINT32_MAX ? fi.reported_count
                                                     : static_cast<std::uint32_t>(fi.feature_names.size());
        break;
      }
      case records::kGStrings: {
        auto* r = static_cast<records::GStrings*>(record);
        // At most r->len names are written, each cut at 32 bytes with no terminator added, so a
        // shorter name relies on the rest of the caller's buffer.
        for (std::size_t i = 0; i < fi.feature_names.size() && i < r->len; ++i) {
          std::memcpy(r->data + i * 32, fi.feature_names[i].data(),
                      std::min<std::size_t>(32, fi.feature_names[i].size()));
        }
        break;
      }
      case records::kGFeatures: {
        auto* r = static_cast<records::GFeatures*>(record);
        for (const auto& [b, w] : fi.blocks) {
          if (b < r->size) r->features[b] = {w[0], w[1], w[2], w[3]};
        }
        break;
      }
      // Accepted and ignored: the state does not change, so a later GFEATURES returns the same
      // blocks.
      case records::kSFeatures: break;
      case records::kGLinkSettings: std::memcpy(record, fi.link.data(), 96); break;
      // Any other command answers EOPNOTSUPP.
      default: return EOPNOTSUPP;
    }
    return 0;
  }

 private:
  std::map<std::string, FakeInterface>* ifaces_;
  std::vector<Sent>* sent_;
};

}  // namespace corvane::ethtool::testing
