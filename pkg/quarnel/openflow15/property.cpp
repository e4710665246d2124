#include "pkg/quarnel/openflow15/property.h"

#include <fmt/format.h>

#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

Bytes PropHeader::MarshalBinary() {
  Bytes b(4);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  return b;
}

void PropHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) FailShort("PropHeader");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
}

Bytes PropExperimenter::MarshalBinary() {
  Header.Length = CheckLen16(12 + 4 * Data.size(), "experimenter property");
  Bytes b(Len());
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 4, Experimenter);
  Put32(b, 8, ExpType);
  for (size_t i = 0; i < Data.size(); ++i) Put32(b, 12 + 4 * i, Data[i]);
  return b;
}

void PropExperimenter::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  if (Header.Length < 12) Fail(fmt::format("experimenter property length {} is below 12", Header.Length));
  // A length that is not a multiple of 4 takes a last word up to the next
  // multiple of 4; those bytes must be there.
  size_t end = (size_t(Header.Length) + 3) & ~size_t(3);
  if (data.size() < end) FailShort("PropExperimenter");
  Experimenter = Get32(data, 4);
  ExpType = Get32(data, 8);
  for (size_t off = 12; off < Header.Length; off += 4) Data.push_back(Get32(data, off));
}

}  // namespace corvane::quarnel::openflow15
