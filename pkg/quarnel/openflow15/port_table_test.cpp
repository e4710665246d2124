/*
 * Round-trip tests for OpenFlow 1.5 port, queue, table, group and meter bodies and messages. Each
 * case builds a value, marshals it, checks exact hex or selected bytes, decodes it back and
 * usually checks that re-encoding gives the same bytes. Copies of good wire data with single type
 * or length bytes overwritten check that decoders refuse unknown property types and lengths that
 * overrun their container, with ErrorOf turning the thrown failure into a string. Records also
 * captures error-level log lines, so a test can check which containing field reported a failed
 * nested decode.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/multipart_group_meter.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;

// Bytes 4 to 7 of an OpenFlow header hold the transaction id, so zeroing them lets expected hex be
// written without knowing which xid the constructor assigned; the size check keeps a short
// encoding from being written past its end.
std::string NoXid(util::Message& m) {
  Bytes b = m.MarshalBinary();
  for (int i = 4; i < 8 && i < int(b.size()); ++i) b[i] = 0;
  return Hex(b);
}
// Expected values are written as spaced groups for readability; going through FromHex and back
// yields the unspaced hex that Hex produces, so both sides of a comparison take the same form.
std::string H(std::string_view spaced) { return Hex(FromHex(spaced)); }
// Requires n to be at most b.size(). It reads the last n bytes, for example the 8-byte TxErrors
// counter at the end of an 80-byte PortStats.
std::string Tail(const Bytes& b, size_t n) { return Hex(Bytes(b.end() - n, b.end())); }

template <typename T>
std::shared_ptr<T> Decoded(ByteView wire) {
  // A default-constructed value is decoded into, so any error thrown by UnmarshalBinary reaches
  // the caller's ErrorOf instead of being handled here.
  auto t = std::make_shared<T>();
  t->UnmarshalBinary(wire);
  return t;
}

// The error records written while `fn` runs, and its error.
template <typename F>
std::pair<std::vector<std::string>, std::string> Records(F&& fn) {
  std::vector<std::string> records;
  // Only error-level messages are kept, since nested decoders report the failing field at that
  // level.
  util::SetLogSink([&](const util::LogRecord& r) {
    if (r.level == util::LogLevel::kError) records.push_back(r.message);
  });
  std::string error = ErrorOf(fn);
  // The sink is cleared after ErrorOf has caught the failure, so later code does not write into
  // this local vector once it is gone.
  util::SetLogSink(nullptr);
  return {records, error};
}

// Each case checks three things: the exact bytes, that Len agrees with the encoded size, and that
// a body one byte short fails to decode.
TEST(Bodies, SelectionsAndFixedBodies) {
  QueueMultipartRequest queue;
  queue.PortNo = 1;
  queue.QueueId = 0xffffffff;
  // Encodes as table id 2, three pad bytes, active count 7, then lookups 100 (0x64) and matches 40
  // (0x28) as 64-bit words.
  TableStats table;
  table.TableId = 2;
  table.ActiveCount = 7;
  table.LookupCount = 100;
  table.MatchedCount = 40;
  auto group_features = NewGroupFeatures();
  // Index 3 is the fourth max-groups word, after the 4-byte types and capabilities fields, so the
  // 9 shows up as the sixth word, followed by 16 zero bytes.
  group_features->MaxGroups[3] = 9;
  MeterFeatures meter_features;
  // MaxColor is the second byte of the "0001" group, right after MaxBands, and Features 2 follows
  // two pad bytes, giving a 24-byte body.
  meter_features.MaxColor = 1;
  meter_features.Features = 2;
  struct Case {
    const char* name;
    util::MessagePtr body;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"port description selection", NewPortMultipartRequest(0xffffffff), "ffffffff00000000"},
      {"queue selection", std::make_shared<QueueMultipartRequest>(queue), "00000001ffffffff"},
      {"group selection", NewGroupMultipartRequest(0xfffffffc), "fffffffc00000000"},
      {"meter selection", NewMeterMultipartRequest(0xffffffff), "ffffffff00000000"},
      {"table statistics", std::make_shared<TableStats>(table),
       H("02000000 00000007 0000000000000064 0000000000000028")},
      {"group features", group_features, H("00000000 00000000 00000000 00000000 00000000 00000009" +
                                           std::string(32, '0'))},
      {"meter features", std::make_shared<MeterFeatures>(meter_features),
       H("00000000 00000000 00000000 0001 0000 00000002 00000000")},
  };
  for (const auto& c : cases) {
    Bytes wire = c.body->MarshalBinary();
    EXPECT_EQ(Hex(wire), c.hex) << c.name;
    EXPECT_EQ(c.body->Len(), wire.size()) << c.name;
    // ByteView::first drops only the final byte, so each body must check its full fixed size and
    // not only the fields it reads first.
    EXPECT_NE(ErrorOf([&] { c.body->UnmarshalBinary(ByteView(wire).first(wire.size() - 1)); }), "") << c.name;
  }
}

TEST(Bodies, PortAndQueueStatistics) {
  PortStats stats;
  stats.PortNo = 3;
  stats.TxErrors = 5;
  // With no properties the body is its 80-byte fixed part, and marshaling writes that size back
  // into Length.
  Bytes bare = stats.MarshalBinary();
  ASSERT_EQ(bare.size(), 80u);
  EXPECT_EQ(stats.Length, 80);
  EXPECT_EQ(Tail(bare, 8), "0000000000000005");

  auto eth = std::make_shared<PortStatsPropEthernet>();
  eth->Collisions = 4;
  stats.Properties.push_back(eth);
  // The ethernet property is 40 bytes, so the body grows to 120 and the property header at offset
  // 80 reads type 0, length 0x28.
  Bytes with_eth = stats.MarshalBinary();
  ASSERT_EQ(with_eth.size(), 120u);
  EXPECT_EQ(Hex(Bytes(with_eth.begin() + 80, with_eth.begin() + 84)), "00000028");
  auto back = Decoded<PortStats>(with_eth);
  ASSERT_EQ(back->Properties.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<PortStatsPropEthernet>(back->Properties[0])->Collisions, 4u);
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(with_eth));

  // Length 80: no properties, whatever follows.
  Bytes followed = bare;
  followed.insert(followed.end(), with_eth.begin() + 80, with_eth.end());
  // Decoding stops at Length and not at the end of the buffer, so the appended property bytes are
  // ignored.
  EXPECT_TRUE(Decoded<PortStats>(followed)->Properties.empty());

  // Experimenter properties pad to 8 outside their length; the property
  // after one lands behind the padding.
  auto exp = std::make_shared<PropExperimenter>();
  exp->Header.Type = 0xffff;
  exp->Experimenter = 0xaa01;
  exp->Data = {1, 2};
  stats.Properties = {exp, eth};
  Bytes with_exp = stats.MarshalBinary();
  // 80 fixed bytes, 24 for the experimenter property, whose stated length of 20 is padded to 8,
  // and 40 for the ethernet one.
  ASSERT_EQ(with_exp.size(), 80u + 24 + 40);
  EXPECT_EQ(Hex(Bytes(with_exp.begin() + 80, with_exp.begin() + 84)), "ffff0014");
  // Bytes 100 to 103 are the experimenter padding and 104 begins the ethernet header, type 0
  // length 40, so both encoder and decoder skip the padding.
  EXPECT_EQ(Hex(Bytes(with_exp.begin() + 100, with_exp.begin() + 108)), "0000000000000028");
  auto exp_back = Decoded<PortStats>(with_exp);
  ASSERT_EQ(exp_back->Properties.size(), 2u);
  EXPECT_EQ(Hex(exp_back->MarshalBinary()), Hex(with_exp));

  Bytes unknown = with_eth;
  // Byte 81 is the low byte of the property type; 2 is not accepted for a port statistics
  // property, so decoding throws instead of skipping it.
  unknown[81] = 2;
  EXPECT_EQ(ErrorOf([&] { Decoded<PortStats>(unknown); }), "An unknown property type was received");
  QueueStats queue;
  queue.QueueId = 7;
  Bytes queue_wire = queue.MarshalBinary();
  // The bare queue statistics body is 48 bytes; appending an 8-byte type-0 block and setting the
  // length's low byte to 56 puts it inside the body, where type 0 is refused.
  queue_wire.insert(queue_wire.end(), {0, 0, 0, 8, 0, 0, 0, 0});
  queue_wire[1] = 56;
  EXPECT_EQ(ErrorOf([&] { Decoded<QueueStats>(queue_wire); }), "An unknown property type was received");

  QueueDesc desc;
  desc.PortNo = 1;
  desc.QueueId = 2;
  auto min_rate = std::make_shared<QueueDescPropRate>();
  min_rate->Header.Type = 1;
  min_rate->Rate = 500;
  desc.Properties.push_back(min_rate);
  Bytes desc_wire = desc.MarshalBinary();
  // Length 0x18 is 16 fixed bytes plus the 8-byte rate property, whose header is type 1, length 8,
  // followed by the rate 500 (0x01f4).
  EXPECT_EQ(Hex(desc_wire), H("00000001 00000002 0018 000000000000 00010008 01f40000"));
  desc_wire[17] = 2;  // a maximum rate keeps its type
  auto desc_back = Decoded<QueueDesc>(desc_wire);
  ASSERT_EQ(desc_back->Properties.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<QueueDescPropRate>(desc_back->Properties[0])->Header.Type, 2);
  // Twenty bytes keep the fixed part and half the property while Length still claims 24, so the
  // property cannot be read in full.
  auto [records, error] = Records([&] { Decoded<QueueDesc>(ByteView(desc_wire).first(20)); });
  EXPECT_NE(error, "");  // cut inside its length
}

TEST(Bodies, TableFeatures) {
  auto features = NewTableFeatures(3);
  Bytes bare = features->MarshalBinary();
  // With no properties a table features entry is 64 bytes: length 0x40, table id 3, then zeros.
  EXPECT_EQ(Hex(bare), "00400300" + std::string(120, '0'));
  EXPECT_EQ(features->Length, 64);

  NextTableProperty next;
  next.Header.Type = 2;
  next.TableIDs = {1, 2, 3};
  // Three one-byte ids give a length of 7, 4 header plus 3, with one padding byte outside it.
  EXPECT_EQ(Hex(next.MarshalBinary()), "0002000701020300");

  // Properties pad to 8 outside their length.
  struct LenCase {
    size_t items;
    uint16_t oxm_len;
    uint16_t experimenter_len;
  };
  // Set-field Len is 4+4n padded to 8, giving 8, 8, 16, 16; the experimenter property has 12 fixed
  // bytes, giving 16, 16, 24, 24.
  for (const LenCase& c : {LenCase{0, 8, 16}, LenCase{1, 8, 16}, LenCase{2, 16, 24}, LenCase{3, 16, 24}}) {
    SetFieldProperty oxm;
    oxm.Header.Type = 8;
    TableExperimenterProperty exp;
    exp.Header.Type = 0xfffe;
    for (size_t i = 0; i < c.items; ++i) {
      oxm.IDs.push_back(0x80000004 + uint32_t(i << 9));
      exp.ExperimenterData.push_back(uint32_t(i));
    }
    EXPECT_EQ(oxm.Len(), c.oxm_len) << c.items;
    EXPECT_EQ(exp.Len(), c.experimenter_len) << c.items;
    Bytes oxm_wire = oxm.MarshalBinary();
    // After marshaling, the header length is the unpadded 4+4n, and decoding with that length
    // returns exactly the ids written.
    EXPECT_EQ(oxm.Header.Length, 4 + 4 * c.items);
    SetFieldProperty oxm_back;
    oxm_back.UnmarshalBinary(oxm_wire);
    EXPECT_EQ(oxm_back.IDs, oxm.IDs);
  }

  InstructionProperty instructions;
  // The length argument 0 is not what gets written: each encoded id carries 0004, so its length is
  // computed when encoding.
  for (uint16_t t : {1, 3, 4}) instructions.AddInstructionId({t, 0, {}});
  ActionProperty actions;
  actions.Header.Type = 6;
  actions.AddActionId({0, 0, {}});
  // This experimenter action id carries 4 extra bytes, which must come back as Data of size 4.
  actions.AddActionId({0xffff, 0, {0, 0, 0x23, 0x20}});
  features->Properties = {std::make_shared<InstructionProperty>(instructions), std::make_shared<NextTableProperty>(next),
                          std::make_shared<ActionProperty>(actions)};
  Bytes full = features->MarshalBinary();
  // Bytes 64 to 79 are the instruction property: type 0, length 16, then ids 1, 3 and 4, each with
  // length 4.
  EXPECT_EQ(Hex(Bytes(full.begin() + 64, full.begin() + 80)), "00000010000100040003000400040004");

  // Two entries in one reply: each decodes to a Len equal to its Length, so
  // the walk lands on the next.
  MultipartReply reply;
  reply.Header = NewHeaderOfType(kTypeMultipartReply);
  reply.Type = kMultipartTableFeatures;
  reply.Body = {features, NewTableFeatures(4)};
  // Parse reads the whole message, and the reply body is split on each entry's Length.
  auto parsed = std::dynamic_pointer_cast<MultipartReply>(Parse(reply.MarshalBinary()));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->Body.size(), 2u);
  auto first = std::dynamic_pointer_cast<TableFeatures>(parsed->Body[0]);
  ASSERT_EQ(first->Properties.size(), 3u);
  auto ids = std::dynamic_pointer_cast<InstructionProperty>(first->Properties[0]);
  ASSERT_EQ(ids->Instructions.size(), 3u);
  EXPECT_TRUE(ids->Instructions[2].Data.empty());
  EXPECT_EQ(std::dynamic_pointer_cast<ActionProperty>(first->Properties[2])->Actions[1].Data.size(), 4u);
  EXPECT_EQ(Hex(first->MarshalBinary()), Hex(full));
  EXPECT_EQ(std::dynamic_pointer_cast<TableFeatures>(parsed->Body[1])->TableID, 4);

  for (uint8_t type : {9, 11, 17, 22}) {
    Bytes bad = full;
    // Byte 65 is the low byte of the first property's type; each of these values is refused.
    bad[65] = type;
    EXPECT_EQ(ErrorOf([&] { Decoded<TableFeatures>(bad); }), "An unknown property type was received") << int(type);
  }
  EXPECT_EQ(ErrorOf([&] { Decoded<TableFeatures>(Bytes(63)); }),
            "the []byte is too short to unmarshal a full TableFeatures message");
  EXPECT_EQ(ErrorOf([&] { Decoded<TableFeatures>(Bytes(1)); }),
            "the []byte is too short to unmarshal TableFeatures message Length");
  Bytes cut_prop = full;
  cut_prop[67] = 200;  // instruction property longer than the entry
  // Only TableFeatures logs here; the inner error string is passed up unchanged.
  auto [records, error] = Records([&] { Decoded<TableFeatures>(cut_prop); });
  EXPECT_EQ(error, "the []byte is too short to unmarshal a full InstructionProperty message");
  EXPECT_EQ(records, std::vector<std::string>{"Failed to unmarshal TableFeatures's Properties"});
  Bytes bad_id = full;
  bad_id[71] = 2;  // an id shorter than its own header
  EXPECT_NE(ErrorOf([&] { Decoded<TableFeatures>(bad_id); }), "");
}

TEST(Messages, TableModificationDescriptionAndStatus) {
  auto mod = NewTableMod();
  // Version 6, type 0x11 (17) and length 16 with no properties.
  EXPECT_EQ(NoXid(*mod), H("06110010 00000000 00000000 00000000"));
  auto vacancy = std::make_shared<TableModPropVacancy>();
  vacancy->Header.Type = 3;
  vacancy->VacancyDown = 20;
  vacancy->VacancyUp = 80;
  auto eviction = std::make_shared<TableModPropEviction>();
  eviction->Header.Type = 2;
  eviction->Flags = 2;
  mod->Properties = {vacancy, eviction};
  Bytes wire = mod->MarshalBinary();
  // Vacancy: type 3, length 8, down 20 (0x14), up 80 (0x50), two pad bytes. Eviction: type 2,
  // length 8, flags 2.
  EXPECT_EQ(Hex(Bytes(wire.begin() + 16, wire.end())), H("00030008 14500000 00020008 00000002"));
  auto back = std::dynamic_pointer_cast<TableMod>(Parse(wire));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Properties.size(), 2u);
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));
  Bytes bad = wire;
  // Byte 17 is the low byte of the first property's type; 4 is refused by the table modification
  // decoder.
  bad[17] = 4;
  EXPECT_EQ(ErrorOf([&] { Parse(bad); }), "An unknown property type was received");

  TableDesc desc;
  desc.TableId = 5;
  // Length 8, table id 5, then pad and a zero config word.
  EXPECT_EQ(Hex(desc.MarshalBinary()), "0008050000000000");
  Bytes followed = desc.MarshalBinary();
  followed.insert(followed.end(), {0, 2, 0, 8, 0, 0, 0, 1});
  // The appended property lies beyond the description's Length of 8, so it is not decoded.
  EXPECT_TRUE(Decoded<TableDesc>(followed)->Properties.empty());

  auto status = NewTableStatus();
  status->Reason = 4;
  status->Table = desc;
  Bytes status_wire = status->MarshalBinary();
  // Type 0x1f, length 24: the 8-byte header, reason 4 with 7 pad bytes, then the 8-byte
  // description at offset 16.
  EXPECT_EQ(NoXid(*status), H("061f0018 00000000 04000000 00000000 00080500 00000000"));
  auto status_back = std::dynamic_pointer_cast<TableStatus>(Parse(status_wire));
  ASSERT_TRUE(status_back);
  EXPECT_EQ(status_back->Table.TableId, 5);
  // A description that does not fill the message is refused and logged.
  Bytes short_desc = status_wire;
  short_desc[17] = 0;
  short_desc[16] = 0;
  // The description's length ends up as 4, below its own 8-byte fixed size, while the message
  // still holds 8 bytes for it.
  short_desc[17] = 4;
  auto [records, error] = Records([&] { Parse(short_desc); });
  EXPECT_NE(error, "");
  EXPECT_EQ(records, std::vector<std::string>{"Failed to unmarshal TableStatus's Table"});
}

TEST(Bodies, GroupsAndMeters) {
  GroupStats stats;
  stats.GroupId = 1;
  Bytes bare = stats.MarshalBinary();
  // 40 bytes is the fixed group statistics body; with no counters the decoded Stats list is empty.
  EXPECT_EQ(bare.size(), 40u);
  EXPECT_TRUE(Decoded<GroupStats>(bare)->Stats.empty());
  stats.Stats = {BucketCounter{}, BucketCounter{}};
  stats.Stats[1].ByteCount = 64;
  Bytes two = stats.MarshalBinary();
  auto two_back = Decoded<GroupStats>(two);
  ASSERT_EQ(two_back->Stats.size(), 2u);
  EXPECT_EQ(two_back->Stats[1].ByteCount, 64u);
  // A counter that runs past the body's length is refused, not read beyond it.
  Bytes straddle = two;
  // Length 48 covers the fixed 40 bytes and only half of the first 16-byte counter.
  straddle[1] = 48;
  auto [records, error] = Records([&] { Decoded<GroupStats>(straddle); });
  EXPECT_NE(error, "");
  EXPECT_EQ(records, std::vector<std::string>{"Failed to unmarshal GroupStats's Stats"});
  // Decoding again appends.
  two_back->UnmarshalBinary(two);
  EXPECT_EQ(two_back->Stats.size(), 4u);

  GroupDesc desc;
  desc.Type = 1;
  desc.GroupId = 9;
  // Length 16, type 1, group id 9, bucket array length 0 and six pad bytes.
  EXPECT_EQ(Hex(desc.MarshalBinary()), H("00100100 00000009 0000 000000000000"));
  Bucket bucket = NewBucket(0);
  bucket.AddAction(NewActionOutput(3));
  desc.Buckets.push_back(bucket);  // not through AddBucket
  Bytes one = desc.MarshalBinary();
  // Marshaling recomputes BucketArrayLen from the buckets present, even though the bucket was
  // pushed directly.
  EXPECT_EQ(desc.BucketArrayLen, bucket.Len());
  auto one_back = Decoded<GroupDesc>(one);
  ASSERT_EQ(one_back->Buckets.size(), 1u);
  EXPECT_EQ(Hex(one_back->MarshalBinary()), Hex(one));
  Bytes with_prop = one;
  with_prop.insert(with_prop.end(), {0, 0, 0, 8, 0, 0, 0, 0});
  // The body length's low byte is set to the new total, so the 8-byte type-0 block counts as a
  // property, which group descriptions refuse.
  with_prop[1] = uint8_t(with_prop.size());
  EXPECT_EQ(ErrorOf([&] { Decoded<GroupDesc>(with_prop); }), "An unknown property type was received");
  Bytes long_buckets = one;
  // Byte 9 is the low byte of the bucket array length; 200 runs past the body.
  long_buckets[9] = 200;
  EXPECT_NE(ErrorOf([&] { Decoded<GroupDesc>(long_buckets); }), "");

  MeterStats meter_stats;
  meter_stats.MeterId = 2;
  MeterBandStats band_stats;
  band_stats.PacketBandCount = 3;
  band_stats.ByteBandCount = 4;
  meter_stats.AddBandStats(band_stats);
  Bytes meter_stats_wire = meter_stats.MarshalBinary();
  // Meter id 2 and length 0x38 (56): 40 fixed bytes plus one 16-byte band statistics entry.
  EXPECT_EQ(Hex(Bytes(meter_stats_wire.begin(), meter_stats_wire.begin() + 8)), "0000000200380000");
  EXPECT_EQ(Decoded<MeterStats>(meter_stats_wire)->BandStats.at(0).ByteBandCount, 4u);

  MeterDesc meter;
  meter.MeterId = 1;
  meter.Flags = 2;
  auto drop = NewMeterBandDrop();
  drop->Header.Rate = 1000;
  meter.AddBand(drop);
  Bytes meter_wire = meter.MarshalBinary();
  // Length 24 is 8 fixed bytes plus a 16-byte drop band; flags 2, meter id 1.
  EXPECT_EQ(Hex(Bytes(meter_wire.begin(), meter_wire.begin() + 8)), "0018000200000001");
  // The 16-byte features of older versions, as some switches send them,
  // keep their size.
  auto short_features = Decoded<MeterFeatures>(FromHex("00040000 00000002 0000000f 0800 0000"));
  EXPECT_EQ(short_features->MaxMeter, 0x40000u);
  EXPECT_EQ(short_features->MaxBands, 8);
  // Fields read as MaxMeter 0x40000, band types 2, capabilities 0xf, MaxBands 8, MaxColor 0, and
  // re-encoding keeps the 16-byte size.
  EXPECT_EQ(Hex(short_features->MarshalBinary()), H("00040000 00000002 0000000f 0800 0000"));
  // Fewer than 16 bytes is still refused.
  EXPECT_NE(ErrorOf([] { Decoded<MeterFeatures>(Bytes(15)); }), "");

  auto meter_back = Decoded<MeterDesc>(meter_wire);
  ASSERT_EQ(meter_back->Bands.size(), 1u);
  EXPECT_EQ(Hex(meter_back->MarshalBinary()), Hex(meter_wire));
  // Byte 9 is the low byte of the band type; 3 is not a known band type.
  meter_wire[9] = 3;
  EXPECT_EQ(ErrorOf([&] { Decoded<MeterDesc>(meter_wire); }), "unknown MeterBandHeader type : 3");
}

TEST(Messages, PortDescriptionStatusAndModification) {
  auto mod = NewPortMod(5);
  mod->Config = 1;
  mod->Mask = 1;
  // Type 0x10, length 32, port 5, then pad, a zero hardware address, pad, config 1 and mask 1.
  EXPECT_EQ(NoXid(*mod), H("06100020 00000000 00000005 00000000 000000000000 0000 00000001 00000001"));
  auto optical = std::make_shared<PortModPropOptical>();
  optical->Header.Type = 1;
  optical->Configure = 1;
  optical->FreqLmda = 2;
  optical->FlOffset = 3;
  optical->GridSpan = 4;
  optical->TxPwr = 5;
  // Type 1, length 24, then the five 32-bit fields in order.
  EXPECT_EQ(Hex(optical->MarshalBinary()), H("00010018 00000001 00000002 00000003 00000004 00000005"));
  auto eth = std::make_shared<PortModPropEthernet>();
  // eth's Header.Type stays 0, which decodes back as the ethernet property.
  eth->Advertise = 0x20;
  mod->HWAddr = {1, 2, 3, 4, 5, 6};
  mod->Properties = {eth, optical};
  Bytes mod_wire = mod->MarshalBinary();
  auto mod_back = std::dynamic_pointer_cast<PortMod>(Parse(mod_wire));
  ASSERT_TRUE(mod_back);
  EXPECT_EQ(mod_back->PortNo, 5u);
  EXPECT_EQ(mod_back->Properties.size(), 2u);
  EXPECT_EQ(Hex(mod_back->MarshalBinary()), Hex(mod_wire));

  Port port = NewPort(7);
  const std::string name = "eth0";
  std::copy(name.begin(), name.end(), port.Name.begin());
  auto status = NewPortStatus();
  status->Reason = 2;
  status->Desc = port;
  Bytes status_wire = status->MarshalBinary();
  // 16 bytes of header, reason and pad plus a 40-byte port with no properties.
  EXPECT_EQ(status->Len(), 56);
  auto status_back = std::dynamic_pointer_cast<PortStatus>(Parse(status_wire));
  ASSERT_TRUE(status_back);
  EXPECT_EQ(status_back->Desc.Len(), 40);
  EXPECT_EQ(status_back->Desc.Name.size(), 16u);
  // The name bytes come back raw: the four name bytes followed by twelve zero bytes.
  EXPECT_EQ(Hex(status_back->Desc.Name), "65746830" + std::string(24, '0'));

  // Pipeline fields: the length counts the ids, not the padding, so two ids
  // read back as two.
  auto oxm = std::make_shared<PortDescPropOxm>();
  oxm->Header.Type = 3;
  oxm->OxmIds = {0x80000004, 0x80000606};
  Bytes oxm_wire = oxm->MarshalBinary();
  // Length 0x0c counts the header and two ids; four zero bytes pad it to 16.
  EXPECT_EQ(Hex(oxm_wire), H("0003000c 80000004 80000606 00000000"));
  port.Properties = {oxm};
  Bytes port_wire = port.MarshalBinary();
  auto port_back = Decoded<Port>(port_wire);
  ASSERT_EQ(port_back->Properties.size(), 1u);
  auto oxm_back = std::dynamic_pointer_cast<PortDescPropOxm>(port_back->Properties[0]);
  ASSERT_TRUE(oxm_back);
  EXPECT_EQ(oxm_back->Header.Type, 3);
  EXPECT_EQ(oxm_back->OxmIds, oxm->OxmIds);
  // A peer that counts the padding: the zero word is an id, the walk moves on by 16.
  Bytes counted = port_wire;
  // The port's fixed part is 40 bytes, so byte 43 is the low byte of the property length; 16 makes
  // the padding word an id.
  counted[43] = 16;
  auto counted_back = Decoded<Port>(counted);
  EXPECT_EQ(std::dynamic_pointer_cast<PortDescPropOxm>(counted_back->Properties[0])->OxmIds.size(), 3u);
  // The walk moves 16 bytes in both cases, and Len pads 4+4*3 to 16, matching the wire.
  EXPECT_EQ(counted_back->Len(), port_wire.size());

  auto recirc = std::make_shared<PortDescPropRecirculate>();
  recirc->Header.Type = 4;
  recirc->PortNos = {1};
  auto desc_eth = std::make_shared<PortDescPropEthernet>();
  desc_eth->CurrSpeed = 10000000;
  port.Properties = {desc_eth, recirc};
  Bytes two_props = port.MarshalBinary();
  EXPECT_EQ(Hex(Decoded<Port>(two_props)->MarshalBinary()), Hex(two_props));

  // An unknown description property, alone and inside a port status.
  Bytes unknown = port_wire;
  // Byte 41 is the low byte of the property type; 5 is refused.
  unknown[41] = 5;
  EXPECT_EQ(ErrorOf([&] { Decoded<Port>(unknown); }), "An unknown property type was received");
  status->Desc = port;
  status->Desc.Properties = {oxm};
  Bytes bad_status = status->MarshalBinary();
  // The description starts after the 16-byte status prefix.
  bad_status[16 + 41] = 5;
  auto [records, error] = Records([&] { Parse(bad_status); });
  EXPECT_EQ(error, "An unknown property type was received");
  // The error comes from the property decoder, and the log line from PortStatus.
  EXPECT_EQ(records, std::vector<std::string>{"Failed to unmarshal PortStatus's Desc"});
}

// Every request body kind travels through the framing and Parse unchanged.
TEST(Multipart, EveryRequestKindRoundTrips) {
  auto port_stats = std::make_shared<PortMultipartRequst>();
  port_stats->PortNo = 2;
  auto queue = std::make_shared<QueueMultipartRequest>();
  queue->QueueId = 3;
  auto aggregate = std::make_shared<AggregateStatsRequest>();
  aggregate->TableId = 0xff;
  const std::vector<std::pair<uint16_t, std::vector<util::MessagePtr>>> cases = {
      {kMultipartAggregateStats, {aggregate}},
      {kMultipartPortStats, {port_stats}},
      {kMultipartQueueStats, {queue}},
      {kMultipartQueueDesc, {queue}},
      {kMultipartGroupStats, {NewGroupMultipartRequest(1)}},
      {kMultipartMeterStats, {NewMeterMultipartRequest(2)}},
      {kMultipartPortDesc, {NewPortMultipartRequest(0xffffffff)}},
      // The table-features writer sends one entry per table, split over
      // requests flagged "more".
      {kMultipartTableFeatures, {NewTableFeatures(0), NewTableFeatures(1)}},
  };
  for (const auto& [type, bodies] : cases) {
    auto req = NewMpRequest(type);
    req->Body = bodies;
    Bytes wire = req->MarshalBinary();
    auto back = std::dynamic_pointer_cast<MultipartRequest>(Parse(wire));
    ASSERT_TRUE(back) << type;
    // Matching counts show the request framing split the body back into the same entries.
    EXPECT_EQ(back->Body.size(), bodies.size()) << type;
    EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire)) << type;
  }
}

// Every reply body kind travels through the framing and Parse unchanged.
TEST(Multipart, EveryReplyKindRoundTrips) {
  auto table_features = NewTableFeatures(1);
  SetFieldProperty match;
  match.Header.Type = 8;
  match.IDs = {0x80000004};
  table_features->Properties.push_back(std::make_shared<SetFieldProperty>(match));
  GroupDesc group_desc;
  group_desc.AddBucket(NewBucket(1));
  PortStats port_stats;
  auto optical = std::make_shared<PortStatsPropOptical>();
  optical->Header.Type = 1;
  port_stats.Properties.push_back(optical);
  MeterStats meter_stats;
  meter_stats.AddBandStats(MeterBandStats());
  FlowStats flow_stats = NewFlowStats();
  flow_stats.Stats.emplace_back();
  struct Case {
    uint16_t type;
    std::vector<util::MessagePtr> bodies;
  };
  const std::vector<Case> cases = {
      {kMultipartDesc, {NewDescStats()}},
      {kMultipartFlowDesc, {std::make_shared<FlowDesc>(NewFlowDesc()), std::make_shared<FlowDesc>(NewFlowDesc())}},
      {kMultipartAggregateStats, {std::make_shared<AggregateStatsReply>()}},
      {kMultipartTableStats, {std::make_shared<TableStats>(), std::make_shared<TableStats>()}},
      {kMultipartPortStats, {std::make_shared<PortStats>(port_stats)}},
      {kMultipartQueueStats, {std::make_shared<QueueStats>()}},
      {kMultipartGroupStats, {std::make_shared<GroupStats>()}},
      {kMultipartGroupDesc, {std::make_shared<GroupDesc>(group_desc)}},
      {kMultipartGroupFeatures, {NewGroupFeatures()}},
      {kMultipartMeterStats, {std::make_shared<MeterStats>(meter_stats)}},
      {kMultipartMeterDesc, {std::make_shared<MeterDesc>()}},
      {kMultipartMeterFeatures, {std::make_shared<MeterFeatures>()}},
      {kMultipartTableFeatures, {table_features}},
      {kMultipartPortDesc, {std::make_shared<Port>(NewPort(1)), std::make_shared<Port>(NewPort(2))}},
      {kMultipartTableDesc, {std::make_shared<TableDesc>()}},
      {kMultipartQueueDesc, {std::make_shared<QueueDesc>()}},
      {kMultipartFlowStats, {std::make_shared<FlowStats>(flow_stats)}},
  };
  for (const auto& c : cases) {
    MultipartReply reply;
    reply.Header = NewHeaderOfType(kTypeMultipartReply);
    reply.Type = c.type;
    reply.Body = c.bodies;
    Bytes wire = reply.MarshalBinary();
    util::MessagePtr parsed;
    // Parse must not throw for any reply kind, and a failure is reported with its type.
    ASSERT_EQ(ErrorOf([&] { parsed = Parse(wire); }), "") << c.type;
    auto back = std::dynamic_pointer_cast<MultipartReply>(parsed);
    ASSERT_TRUE(back) << c.type;
    EXPECT_EQ(back->Body.size(), c.bodies.size()) << c.type;
    EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire)) << c.type;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
