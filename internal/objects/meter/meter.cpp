/*
 * Builds meters and bands as shared objects configured by option closures, which capture their
 * argument and run on the new object.
 */
#include "internal/objects/meter/meter.h"

#include <memory>

namespace corvane::objects::meter {

MeterPtr NewMeter(const std::vector<MeterOption>& options) {
  auto m = std::make_shared<Meter>();
  // A later option overrides an earlier one that sets the same field.
  for (const auto& opt : options) opt(*m);
  return m;
}

MeterBandPtr NewBand(const std::vector<BandOption>& options) {
  auto b = std::make_shared<MeterBand>();
  for (const auto& opt : options) opt(*b);
  return b;
}

MeterOption WithMeterID(uint32_t id) {
  return [id](Meter& m) { m.SetMeterID(id); };
}

MeterOption WithPktps() {
  return [](Meter& m) {
    m.SetPktps();
    m.UnsetKbps();
  };
}

MeterOption WithBand(MeterBandPtr band) {
  return [band = std::move(band)](Meter& m) { m.AddBand(band); };
}

BandOption WithRate(uint32_t rate) {
  return [rate](MeterBand& b) { b.SetRate(rate); };
}

}  // namespace corvane::objects::meter
