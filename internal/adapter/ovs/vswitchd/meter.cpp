/*
 * Implements the meter record, its bands and flag names, and converts meters to MeterMod messages
 * and back from MeterMod or MeterDesc. Session operations dump meters with a multipart
 * meter-description request and add meters by sending one MeterMod per Transact. A dump rewrites
 * the switch's own meter records (sw_), creating any that are missing. An add with may-exist first
 * reads every switch meter once to choose add, modify or nothing for each.
 */
#include "internal/adapter/ovs/vswitchd/meter.h"

#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/multipart.h"

namespace corvane::adapter::ovs::vswitchd {

namespace ovserr = ovs::errors;

// Only single-bit values have names; a combination such as 0x3 prints "unknown".
std::string MeterFlag::String() const {
  switch (v_) {
    case 0x1: return "kbps";
    case 0x2: return "pktps";
    case 0x4: return "burst";
    case 0x8: return "stats";
    default: return "unknown";
  }
}

std::string MeterType::String() const {
  switch (v_) {
    case kMeterBandDrop: return "Drop";
    case kMeterBandDscpRemark: return "DscpRemark";
    default: return "Unknown";
  }
}

// A band with no type yet becomes a drop band; an existing DSCP-remark type is kept.
void MeterBand::SetRate(uint32_t rate) {
  if (typ_ == 0) typ_ = kMeterBandDrop;
  rate_ = rate;
}

// Setting level 0 turns a DSCP-remark band back into a drop band.
void MeterBand::SetPrecLevel(uint8_t level) {
  prec_level_ = level;
  typ_ = level != 0 ? kMeterBandDscpRemark : kMeterBandDrop;
}

// Bands compare by rate, burst size and whether they are DSCP-remark. The level counts only for
// DSCP bands, so an untyped band equals a drop band with the same rate and burst.
bool MeterBand::Equals(const MeterBand* other) const {
  if (other == nullptr) return false;
  if (rate_ != other->rate_ || burst_size_ != other->burst_size_) return false;
  bool dscp = typ_ == kMeterBandDscpRemark;
  if (dscp != (other->typ_ == kMeterBandDscpRemark)) return false;
  return !dscp || prec_level_ == other->prec_level_;
}

// The precedence level is not in the header; applyState sets it for DSCP bands.
void MeterBand::decodeMeterBandHeader(const of::MeterBandHeader& header) {
  typ_ = header.Type;
  rate_ = header.Rate;
  burst_size_ = header.BurstSize;
}

// The two reserved ids get fixed names; any other id, for example 5, gets "Meter#5".
void Meter::SetMeterID(uint32_t id) {
  id_ = id;
  switch (id) {
    case kMeterSlowPath: name_ = "SlowPath"; break;
    case kMeterController: name_ = "Controller"; break;
    default: name_ = fmt::format("Meter#{}", id);
  }
}

// Bands are compared by position, and an empty slot matches only an empty slot.
bool Meter::Equals(const Meter* other) const {
  if (other == nullptr) return false;
  if (id_ != other->id_ || flags_ != other->flags_ || band_.size() != other->band_.size()) return false;
  for (size_t i = 0; i < band_.size(); ++i) {
    const auto& a = band_[i];
    const auto& b = other->band_[i];
    if (!a || !b) {
      if (a || b) return false;
      continue;
    }
    if (!a->Equals(b.get())) return false;
  }
  return true;
}

// Any band that is not DSCP-remark, including an untyped one, is encoded as a drop band.
std::shared_ptr<of::MeterMod> Meter::genMeterModMessage(uint16_t command) const {
  auto mod = of::NewMeterMod();
  mod->Command = command;
  mod->Flags = flags_;
  mod->MeterId = id_;
  for (const auto& band : band_) {
    if (band->Type() == kMeterBandDscpRemark) {
      auto b = of::NewMeterBandDSCP();
      b->Header.Rate = band->Rate();
      b->Header.BurstSize = band->BurstSize();
      b->PrecLevel = band->PrecLevel();
      mod->AddMeterBand(b);
    } else {
      auto b = of::NewMeterBandDrop();
      b->Header.Rate = band->Rate();
      b->Header.BurstSize = band->BurstSize();
      mod->AddMeterBand(b);
    }
  }
  return mod;
}

// SetMeterID also replaces the name, and the old bands are dropped before decoding starts.
void Meter::applyState(uint32_t id, uint16_t flags, const std::vector<quarnel::util::MessagePtr>& bands) {
  SetMeterID(id);
  flags_ = flags;
  band_.clear();
  band_.reserve(bands.size());
  for (const auto& wire : bands) {
    auto band = std::make_shared<MeterBand>();
    // DSCP is tried first; a band of neither kind stops decoding with an error.
    if (const auto* dscp = dynamic_cast<const of::MeterBandDSCP*>(wire.get())) {
      band->decodeMeterBandHeader(dscp->Header);
      band->prec_level_ = dscp->PrecLevel;
    } else if (const auto* drop = dynamic_cast<const of::MeterBandDrop*>(wire.get())) {
      band->decodeMeterBandHeader(drop->Header);
    } else {
      throw errors::Errorf("unsupported meter band type {}", controller::TypeName(wire.get()));
    }
    band_.push_back(std::move(band));
  }
}

void Meter::applyMeterMod(const of::MeterMod& mod) { applyState(mod.MeterId, mod.Flags, mod.MeterBands); }
void Meter::applyDesc(const of::MeterDesc& desc) { applyState(desc.MeterId, desc.Flags, desc.Bands); }

// A new meter has the given id and name, no flags and no bands.
MeterPtr NewMeter(uint32_t id) {
  auto m = std::make_shared<Meter>();
  m->SetMeterID(id);
  return m;
}

Seq2<uint32_t, MeterPtr> SortedMeterEntries(const MeterMap& meters) { return SortedByID(meters); }

// ---- session operations ----

namespace {

// Requests the description of one meter, or of all meters with kMeterAll. An unknown-meter error
// becomes ErrMeterNotFound, and other errors pass through. Every body is checked to be a
// MeterDesc, so callers can static_cast.
std::vector<quarnel::util::MessagePtr> meterDescs(controller::Controller& ctrl, const context::Context& ctx,
                                                  uint32_t meter_id) {
  auto request = of::NewMpRequest(of::kMultipartMeterDesc);
  request->Body.push_back(of::NewMeterMultipartRequest(meter_id));
  std::vector<quarnel::util::MessagePtr> bodies;
  try {
    bodies = ctrl.SendMultipartMessage(ctx, request);
  } catch (const errors::Error& e) {
    if (errors::Is(e, controller::ErrUnknownMeter())) throw ovserr::ErrMeterNotFound();
    throw;
  }
  for (const auto& body : bodies) {
    if (dynamic_cast<const of::MeterDesc*>(body.get()) == nullptr) {
      throw errors::Errorf("expected meter desc, got {}", controller::TypeName(body.get()));
    }
  }
  return bodies;
}

}  // namespace

// Results update the switch's own records. A missing meter is created only on ErrMeterNotFound,
// and any other lookup error propagates. The returned pointers are the switch's objects.
std::vector<MeterPtr> Session::dumpMeters(const context::Context& ctx, uint32_t meter_id) {
  std::vector<MeterPtr> meters;
  for (const auto& body : meterDescs(*ctrl_, ctx, meter_id)) {
    const auto& desc = static_cast<const of::MeterDesc&>(*body);
    MeterPtr meter;
    try {
      meter = sw_->GetMeter(desc.MeterId);
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ovserr::ErrMeterNotFound())) throw;
      meter = sw_->NewMeter(desc.MeterId);
    }
    meter->applyDesc(desc);
    meters.push_back(std::move(meter));
  }
  return meters;
}

std::vector<MeterPtr> Session::DumpMeters(const context::Context& ctx, uint32_t meter_id) {
  return frame("Dumping meters", [&] { return dumpMeters(ctx, meter_id); });
}

// Always sends an add. With may_exist, an already-present meter is left as the switch holds it,
// not modified to match.
void Session::modMeter(const context::Context& ctx, bool may_exist, const MeterPtr& meter) {
  try {
    ctrl_->Transact(ctx, meter->genMeterModMessage(kMeterCommandAdd));
  } catch (const errors::Error& e) {
    if (!errors::Is(e, controller::ErrMeterExists())) throw;
    if (may_exist) return;
    throw ovserr::ErrMeterAlreadyExists();
  }
}

void Session::AddMeter(const context::Context& ctx, bool may_exist, const MeterPtr& meter) {
  frame("Adding meter", [&] { modMeter(ctx, may_exist, meter); });
}

void Session::modMeters(const context::Context& ctx, bool may_exist, const Seq<MeterPtr>& meters) {
  // The switch takes no meter modification inside a bundle: the meters are
  // sent one after another, each confirmed by a barrier, in order; those
  // sent before a failure stay.
  std::vector<std::shared_ptr<of::MeterMod>> mods;
  // With may-exist the switch's meters are read once: a meter it lacks is
  // added, one that differs is modified (the switch refuses the
  // add-or-modify command). The records read stay off the bridge's own.
  std::optional<MeterMap> current;
  // The snapshot is built once, before any message is sent.
  if (may_exist) {
    current.emplace();
    for (const auto& body : meterDescs(*ctrl_, ctx, kMeterAll)) {
      // Id 0 is only a placeholder until applyDesc sets the real id and name.
      auto m = NewMeter(0);
      m->applyDesc(static_cast<const of::MeterDesc&>(*body));
      (*current)[m->ID()] = m;
    }
  }
  // Empty entries are skipped. A meter equal to the switch's copy produces no message, and the
  // callback returns true to go on.
  meters([&](const MeterPtr& m) {
    if (!m) return true;
    if (!current) {
      mods.push_back(m->genMeterModMessage(kMeterCommandAdd));
      return true;
    }
    auto it = current->find(m->ID());
    if (it == current->end()) {
      mods.push_back(m->genMeterModMessage(kMeterCommandAdd));
    } else if (!it->second->Equals(m.get())) {
      mods.push_back(m->genMeterModMessage(kMeterCommandModify));
    }
    return true;
  });
  // Messages go out in sequence order; a throw stops the loop, and earlier ones stay applied.
  for (const auto& mod : mods) ctrl_->Transact(ctx, mod);
}

void Session::AddMeters(const context::Context& ctx, bool may_exist, const Seq<MeterPtr>& meters) {
  frame("Adding meters", [&] { modMeters(ctx, may_exist, meters); });
}

}  // namespace corvane::adapter::ovs::vswitchd
