// OpenFlow meters built from option functions: the datalink network builds
// its bridge's slow-path meter here and hands it to the bridge object, whose
// switch puts it on the bridge when the bridge is created.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "internal/adapter/ovs/vswitchd/meter.h"

namespace corvane::objects::meter {

using Meter = adapter::ovs::vswitchd::Meter;
using MeterBand = adapter::ovs::vswitchd::MeterBand;
using MeterPtr = adapter::ovs::vswitchd::MeterPtr;
using MeterBandPtr = adapter::ovs::vswitchd::MeterBandPtr;

using MeterOption = std::function<void(Meter&)>;
using BandOption = std::function<void(MeterBand&)>;

// A zero meter (identifier 0, no name, no flags, no bands) with the options
// applied in order. Unlike the session layer's constructor it names the
// meter only through WithMeterID.
MeterPtr NewMeter(const std::vector<MeterOption>& options = {});
// A zero band (type 0, which the meter message sends as a drop band) with
// the options applied in order.
MeterBandPtr NewBand(const std::vector<BandOption>& options = {});

// Sets the identifier and the name that follows it ("SlowPath",
// "Controller", "Meter#<id>").
MeterOption WithMeterID(uint32_t id);
// Counts packets per second: sets pktps, then clears kbps.
MeterOption WithPktps();
MeterOption WithBand(MeterBandPtr band);
// Sets the band's rate; a band without a type becomes a drop band.
BandOption WithRate(uint32_t rate);

}  // namespace corvane::objects::meter
