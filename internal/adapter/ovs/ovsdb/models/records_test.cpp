/*
 * Tests the record models for the Open_vSwitch database. FullDatabaseModel maps each table name to
 * an empty prototype record. Most tests read that record's column descriptions (name, field,
 * shape, base types), build RFC 7047 values from them and drive SetColumn, GetColumn, ToRow,
 * FromRow and the EqualsModel and CloneModel family generically. The typed per-table classes are
 * then checked for their Has, Equals, Matches, DeepCopy and decoding rules. Last, a schema is
 * derived from the same column descriptions and passed to Mismatches and Validate, first intact
 * and then broken in five ways.
 */
#include "internal/adapter/ovs/ovsdb/models/records.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::ovsdb::models {
namespace {

// Three fixed UUIDs that differ only in their final digit. Sample uses kA as every row's _uuid, so
// GetUUID can be checked against it.
const std::string kA = "0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c0001";
const std::string kB = "0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c0002";
const std::string kC = "0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c0003";

// The index i keeps atoms apart. For column "name" and i = 1 a string is "name-1" and an integer
// is 11. A boolean is true whatever i is. A UUID puts i zero-padded into the last four digits, so
// i = 1 gives kA and i = 3 gives kC.
Json Atom(BaseType t, int i, std::string_view column) {
  switch (t) {
    case BaseType::kString:
      return fmt::format("{}-{}", column, i);
    case BaseType::kInteger:
      return 10 + i;
    case BaseType::kBoolean:
      return true;
    case BaseType::kUUID:
      return Json::array({"uuid", fmt::format("0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c{:04d}", i)});
  }
  // Reached only if t holds a value outside the four enumerators; the result is JSON null.
  return nullptr;
}

// A value of the column's type in RFC 7047 form, with every optional value,
// set and map present and filled.
Json Sample(const ColumnInfo& c) {
  // A set holds atoms 1 and 2. A map pairs keys 1 and 2 with values 3 and 4, so keys and values
  // differ even when both have the same base type.
  switch (c.type.shape) {
    case Shape::kRowUUID:
      return Json::array({"uuid", kA});
    // A scalar and a filled optional are both written as the bare atom, so the round trip expects
    // the bare form back for optionals too.
    case Shape::kScalar:
    case Shape::kOptional:
      return Atom(c.type.key, 1, c.name);
    case Shape::kSet:
      return Json::array({"set", Json::array({Atom(c.type.key, 1, c.name), Atom(c.type.key, 2, c.name)})});
    case Shape::kMap:
      return Json::array(
          {"map", Json::array({Json::array({Atom(c.type.key, 1, c.name), Atom(c.type.value, 3, c.name)}),
                               Json::array({Atom(c.type.key, 2, c.name), Atom(c.type.value, 4, c.name)})})});
  }
  return nullptr;
}

TEST(FullDatabaseModel, BindsAllTablesToEmptyRecords) {
  auto model = FullDatabaseModel();
  EXPECT_EQ(model.Name(), "Open_vSwitch");
  std::vector<std::string> names;
  size_t columns = 0;
  for (const auto& [table, record] : model.Tables()) {
    names.push_back(table);
    EXPECT_EQ(record->Table(), table);
    for (const auto& c : record->Columns()) {
      ++columns;
      // Every prototype starts with no column set, _uuid included.
      EXPECT_FALSE(record->HasColumn(c.name)) << table << "." << c.name;
    }
  }
  // The order is byte order: uppercase names sort before lowercase ones, which puts sFlow last.
  EXPECT_EQ(names, (std::vector<std::string>{"AutoAttach", "Bridge", "CT_Timeout_Policy", "CT_Zone", "Controller",
                                             "Datapath", "Flow_Sample_Collector_Set", "Flow_Table", "IPFIX",
                                             "Interface", "LogTimestampExport", "Manager", "Mirror", "NetFlow",
                                             "Open_vSwitch", "Pipeline", "Port", "QoS", "QoS_Ingress", "Queue",
                                             "SSL", "Vrf", "sFlow"}));
  // Each table's _uuid counts as one of these 239 columns.
  EXPECT_EQ(columns, 239u);

  // Two models never share a record.
  auto other = FullDatabaseModel();
  // Prototype hands out a const pointer. The cast lets the test change this model's prototype, to
  // show that the second model keeps its own.
  auto* a = const_cast<Model*>(model.Prototype("Bridge"));
  a->SetColumn("name", "br0");
  EXPECT_FALSE(other.Prototype("Bridge")->HasColumn("name"));
  // A lookup of an unknown table name yields nullptr, not an exception.
  EXPECT_EQ(model.Prototype("sflow"), nullptr);  // names are case-sensitive
  EXPECT_NE(model.Prototype("sFlow"), nullptr);
}

// Field names come from splitting the column name at underscores and capitalising each part. Some
// parts become initialisms ("vlans" gives "VLANs", "mac" gives "MAC"), but "ipv4" becomes "Ipv4".
TEST(FullDatabaseModel, FieldNamesFollowColumnNames) {
  auto model = FullDatabaseModel();
  // Returns "" for a column the table lacks, so a wrong name fails the comparison instead of
  // crashing.
  auto field = [&](std::string_view table, std::string_view column) -> std::string {
    for (const auto& c : model.Prototype(table)->Columns()) {
      if (c.name == column) return std::string(c.field);
    }
    return "";
  };
  EXPECT_EQ(field("Bridge", "_uuid"), "UUID");
  EXPECT_EQ(field("Bridge", "qos_ingress"), "QOSIngress");
  EXPECT_EQ(field("Bridge", "flood_vlans"), "FloodVLANs");
  EXPECT_EQ(field("Interface", "ipv4_address"), "Ipv4Address");
  EXPECT_EQ(field("Interface", "mac_in_use"), "MACInUse");
  EXPECT_EQ(field("Port", "cvlans"), "CVLANs");
  EXPECT_EQ(field("Open_vSwitch", "ovs_version"), "OVSVersion");
  EXPECT_EQ(field("Vrf", "table_id"), "TableID");
}

// Every record kind: all columns filled, to JSON and back, equal.
TEST(Records, EveryKindRoundTripsThroughJSON) {
  auto model = FullDatabaseModel();
  for (const auto& [table, prototype] : model.Tables()) {
    SCOPED_TRACE(table);
    // NewRecord gives a fresh record for each call. Filling it leaves the prototype seen in
    // Tables() untouched.
    auto record = model.NewRecord(table);
    Json row = Json::object();
    for (const auto& c : record->Columns()) {
      record->SetColumn(c.name, Sample(c));
      EXPECT_TRUE(record->HasColumn(c.name)) << c.name;
      EXPECT_EQ(record->GetColumn(c.name), Sample(c)) << c.name;
      // ToRow leaves out the row-UUID column, so the expected row skips it as well.
      if (c.type.shape != Shape::kRowUUID) row[std::string(c.name)] = Sample(c);
    }
    EXPECT_EQ(record->ToRow(), row);
    EXPECT_EQ(record->GetUUID(), kA);

    auto back = model.NewRecord(table);
    // FromRow cannot restore _uuid because ToRow dropped it. It is copied across by hand before
    // equality is checked in both directions.
    back->FromRow(record->ToRow());
    back->SetColumn("_uuid", record->GetColumn("_uuid"));
    EXPECT_TRUE(back->EqualsModel(*record));
    EXPECT_TRUE(record->EqualsModel(*back));

    // A copy is equal and independent.
    auto copy = record->CloneModel();
    EXPECT_TRUE(copy->EqualsModel(*record));
    for (const auto& c : record->Columns()) {
      if (c.type.shape == Shape::kRowUUID) continue;
      // For each non-UUID column the full record is cloned into a fresh one, and only that column
      // is changed. Sets and maps become empty. An optional becomes an empty set, which makes it
      // absent. A scalar gets atom 7, which differs from Sample's atom 1.
      auto changed = model.NewRecord(table);
      record->CloneModelInto(*changed);
      changed->SetColumn(c.name, c.type.shape == Shape::kSet   ? Json::array({"set", Json::array()})
                                 : c.type.shape == Shape::kMap ? Json::array({"map", Json::array()})
                                 : c.type.shape == Shape::kOptional
                                     ? Json::array({"set", Json::array()})
                                     : Atom(c.type.key, 7, c.name));
      // Atom returns true for a boolean whatever the index, which equals the sample value, so a
      // boolean scalar is flipped to false to make a difference.
      if (c.type.key == BaseType::kBoolean && c.type.shape == Shape::kScalar) changed->SetColumn(c.name, false);
      EXPECT_FALSE(changed->EqualsModel(*record)) << c.name;
      // The copy made before the loop still equals the record, so changing a clone never reaches
      // the source.
      EXPECT_TRUE(copy->EqualsModel(*record)) << c.name;
    }
  }
}

TEST(Records, TypedAccessors) {
  Bridge b;
  // Each setter returns the record, so calls chain.
  b.SetUUID(kA).SetName("br0").SetPorts(std::vector<std::string>{kB, kC}).SetPipeline(kB).SetFlowTables(
      std::map<int64_t, std::string>{{0, kA}, {1, kB}});
  EXPECT_EQ(b.GetName(), "br0");
  // A UUID set is encoded as a "set" of ["uuid", …] pairs in the order given.
  EXPECT_EQ(b.GetColumn("ports"), Json::parse(R"(["set",[["uuid",")" + kB + R"("],["uuid",")" + kC + R"("]]])"));
  EXPECT_EQ(b.GetColumn("pipeline"), Json::parse(R"(["uuid",")" + kB + R"("])"));
  EXPECT_EQ(b.GetColumn("flow_tables"),
            Json::parse(R"(["map",[[0,["uuid",")" + kA + R"("]],[1,["uuid",")" + kB + R"("]]]])"));
  // An unset optional reference reads as an empty set, and an unset boolean reads as false.
  EXPECT_EQ(b.GetColumn("qos"), Json::parse(R"(["set",[]])"));
  EXPECT_EQ(b.GetColumn("stp_enable"), false);

  // The getter hands out the record's own set.
  b.GetPorts()->push_back(kA);
  EXPECT_EQ(b.GetPorts()->size(), 3u);

  LogTimestampExport l;
  l.SetProtocol("udp").SetTarget("10.0.0.1").SetTargetPort(4739).SetStatistics(
      std::map<std::string, int64_t>{{"reader_total", 5}});
  // ToRowSetColumns emits only the four columns that were set; every other LogTimestampExport
  // column is left out.
  EXPECT_EQ(l.ToRowSetColumns(), Json::parse(R"({"protocol":"udp","target":"10.0.0.1","target_port":4739,
      "statistics":["map",[["reader_total",5]]]})"));
}

TEST(Records, HasFollowsTheKind) {
  Interface i;
  EXPECT_FALSE(i.HasName());
  i.SetName("");
  // For a plain string, "" counts as unset. An optional holding "" is present. A plain integer 0
  // is unset, but an optional 0 (MTU) is set. An empty set is unset. A boolean counts as set only
  // when true.
  EXPECT_FALSE(i.HasName());  // empty plain text is unset
  i.SetIpv4Address(std::string());
  EXPECT_TRUE(i.HasIpv4Address());  // a present empty optional is set
  i.SetIngressPolicingRate(0);
  EXPECT_FALSE(i.HasIngressPolicingRate());
  i.SetMTU(0);
  EXPECT_TRUE(i.HasMTU());
  i.SetCFMRemoteMpids(std::vector<int64_t>{});
  EXPECT_FALSE(i.HasCFMRemoteMpids());  // absent and empty are both unset
  Pipeline p;
  p.SetVersion(-1);
  EXPECT_TRUE(p.HasVersion());
  NetFlow n;
  EXPECT_FALSE(n.HasAddIDToInterface());
  n.SetAddIDToInterface(true);
  EXPECT_TRUE(n.HasAddIDToInterface());
}

TEST(Records, EqualsTellsAbsentFromEmptyAndKeepsSetOrder) {
  Port a, b;
  EXPECT_TRUE(a.Equals(b));
  a.SetTrunks(std::vector<int64_t>{});
  // A present empty set differs from an absent one in Equals, even though Has treats both as
  // unset.
  EXPECT_FALSE(a.Equals(b));  // present empty is not absent
  b.SetTrunks(std::vector<int64_t>{});
  EXPECT_TRUE(a.Equals(b));
  a.SetTrunks(std::vector<int64_t>{1, 2});
  b.SetTrunks(std::vector<int64_t>{2, 1});
  // Sets compare element by element in order, so {1,2} and {2,1} differ.
  EXPECT_FALSE(a.Equals(b));  // order counts
  b.SetTrunks(std::vector<int64_t>{1, 2});
  a.SetTag(0);
  EXPECT_FALSE(a.Equals(b));
  b.SetTag(0);
  EXPECT_TRUE(a.Equals(b));

  Datapath d1, d2;
  d1.SetCTZones(std::map<int64_t, std::string>{{5, "x"}, {6, "y"}});
  d2.SetCTZones(std::map<int64_t, std::string>{{6, "y"}, {5, "x"}});
  EXPECT_TRUE(d1.Equals(d2));
  // A present empty map is not equal to a filled one.
  d2.SetCTZones(std::map<int64_t, std::string>{});
  EXPECT_FALSE(d1.Equals(d2));

  Mirror m1, m2;
  m1.SetUUID(kA);
  m2.SetUUID(kB);
  // Equals also compares _uuid.
  EXPECT_FALSE(m1.Equals(m2));
}

TEST(Records, MatchesFollowsThePatternRules) {
  Bridge row;
  row.SetUUID(kA)
      .SetName("br0")
      .SetMirrors(std::vector<std::string>{kB, kC})
      .SetExternalIDs(std::map<std::string, std::string>{{"network", "n1"}, {"type", "t"}, {"mtu", "1500"}});

  struct Case {
    std::string name;
    Bridge pattern;
    bool match;
  };
  // Set patterns must be contained in the row's set. Three copies of kB miss even though the row
  // holds kB, because the pattern has more elements (3) than the row (2). An empty set matches
  // only a present set. Map entries must agree on both key and value. The UUID and non-empty
  // strings must be equal. A present optional must be present in the row with the same value.
  std::vector<Case> cases = {
      {"empty pattern", Bridge(), true},
      {"mirror in set", Bridge().SetMirrors(std::vector<std::string>{kC}), true},
      {"mirror not in set", Bridge().SetMirrors(std::vector<std::string>{kA}), false},
      {"more elements than row", Bridge().SetMirrors(std::vector<std::string>{kB, kB, kB}), false},
      {"empty set matches present", Bridge().SetMirrors(std::vector<std::string>{}), true},
      {"empty set misses absent", Bridge().SetPorts(std::vector<std::string>{}), false},
      {"map entry", Bridge().SetExternalIDs(std::map<std::string, std::string>{{"network", "n1"}}), true},
      {"map other value", Bridge().SetExternalIDs(std::map<std::string, std::string>{{"network", "n2"}}), false},
      {"map missing key", Bridge().SetExternalIDs(std::map<std::string, std::string>{{"overlay", "n1"}}), false},
      {"same uuid", Bridge().SetUUID(kA), true},
      {"other uuid", Bridge().SetUUID(kB), false},
      {"same name", Bridge().SetName("br0"), true},
      {"other name", Bridge().SetName("br1"), false},
      {"optional absent in row", Bridge().SetPipeline(kA), false},
      {"boolean false matches false", Bridge().SetSTPEnable(false), true},
      {"boolean true misses false", Bridge().SetSTPEnable(true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(row.Matches(c.pattern), c.match) << c.name;

  // A boolean is always compared: a pattern that leaves it false misses rows
  // where it is true.
  Bridge stp = row;
  // Booleans are always compared: the pattern's default false misses a row where stp_enable is
  // true, even though the mirror matches.
  stp.SetSTPEnable(true);
  EXPECT_FALSE(stp.Matches(Bridge().SetMirrors(std::vector<std::string>{kB})));

  // Plain integers: 0 matches anything.
  NetFlow nf;
  // A plain integer 0 in the pattern is a wildcard, so the unset NetFlow() matches a row holding
  // -1, but 5 does not.
  nf.SetActiveTimeout(-1);
  EXPECT_TRUE(nf.Matches(NetFlow()));
  EXPECT_TRUE(nf.Matches(NetFlow().SetActiveTimeout(-1)));
  EXPECT_FALSE(nf.Matches(NetFlow().SetActiveTimeout(5)));

  // An optional 0 in the pattern is a value, not a wildcard.
  CTZone z;
  // An optional 0 is a real value: it misses a row whose limit is absent and matches once the row
  // holds 0.
  EXPECT_FALSE(z.Matches(CTZone().SetLimit(0)));
  z.SetLimit(0);
  EXPECT_TRUE(z.Matches(CTZone().SetLimit(0)));
}

TEST(Records, LogTimestampExportProtocolHasNoWildcard) {
  LogTimestampExport row;
  row.SetProtocol("udp").SetTarget("10.0.0.1");
  // protocol has no empty-string wildcard, unlike other strings, so the default pattern misses a
  // row holding "udp".
  EXPECT_FALSE(row.Matches(LogTimestampExport()));  // empty protocol only matches empty
  EXPECT_TRUE(row.Matches(LogTimestampExport().SetProtocol("udp")));
  EXPECT_FALSE(row.Matches(LogTimestampExport().SetProtocol("tcp")));
  // An empty target in the pattern still matches any target.
  EXPECT_TRUE(LogTimestampExport().SetTarget("x").Matches(LogTimestampExport()));  // target keeps its wildcard
}

TEST(Records, DeepCopyIsIndependent) {
  QoS q;
  q.SetUUID(kA).SetQueues(std::map<int64_t, std::string>{{1, kB}}).SetOtherConfig(
      std::map<std::string, std::string>{});
  QoS copy = q.DeepCopy();
  EXPECT_TRUE(copy.Equals(q));
  (*copy.GetQueues())[2] = kC;
  EXPECT_EQ(q.GetQueues()->size(), 1u);
  EXPECT_TRUE(copy.GetOtherConfig().has_value());  // present empty stays present

  // CloneModelInto replaces everything the destination held.
  QoS target;
  target.SetType("linux-htb").SetExternalIDs(std::map<std::string, std::string>{{"k", "v"}});
  // CloneModelInto overwrites every column of the destination. target's type and external_ids are
  // replaced by q's values, and q has no external_ids, so that column ends absent.
  q.CloneModelInto(target);
  EXPECT_TRUE(target.Equals(q));
  EXPECT_FALSE(target.GetExternalIDs().has_value());
}

TEST(Records, ModelOperationsRefuseAnotherTable) {
  Bridge b;
  Port p;
  // Each model-level operation throws errors::Error when the two records belong to different
  // tables.
  EXPECT_THROW(b.CloneModelInto(p), errors::Error);
  EXPECT_THROW((void)b.EqualsModel(p), errors::Error);
  EXPECT_THROW((void)b.MatchesModel(p), errors::Error);
}

TEST(Records, DecodingNamesWhatIsWrong) {
  Bridge b;
  struct Case {
    std::string column;
    Json value;
    std::string message;
  };
  // Each message names the column and what was expected. Matching uses a substring, so details
  // after it can vary.
  std::vector<Case> cases = {
      {"name", 5, "column name: expected a string, got 5"},
      {"ports", Json::parse(R"(["set",["x"]])"), "column ports: expected a [\"uuid\", <uuid>] reference"},
      {"pipeline", Json::parse(R"(["set",[["uuid","0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c0001"],
                                           ["uuid","0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c0002"]]])"),
       "column pipeline: expected at most one value"},
      {"other_config", Json::parse(R"(["set",[]])"), "column other_config: expected [\"map\""},
      {"stp_enable", "true", "column stp_enable: expected a boolean"},
      {"flow_tables", Json::parse(R"(["map",[[1.5,["uuid","0b8b6e4d-8f0e-4c4c-9a51-1c0e6a3c0001"]]]])"),
       "column flow_tables: expected an integer"},
      {"no_such", 1, "table Bridge has no column \"no_such\""},
  };
  for (const auto& c : cases) {
    try {
      b.SetColumn(c.column, c.value);
      // Reached only if SetColumn did not throw, which means bad input was accepted.
      ADD_FAILURE() << c.column << " accepted " << c.value.dump();
    } catch (const errors::Error& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
  // FromRow needs a JSON object; an array throws.
  EXPECT_THROW(b.FromRow(Json::array()), errors::Error);

  // A set of one may come as the bare atom; a present empty optional is
  // absent.
  b.SetColumn("protocols", "OpenFlow15");
  EXPECT_EQ(b.GetProtocols(), (std::vector<std::string>{"OpenFlow15"}));
  b.SetPipeline(kA);
  // Setting an optional to an empty set clears a value that was there before.
  b.SetColumn("pipeline", Json::parse(R"(["set",[]])"));
  EXPECT_FALSE(b.GetPipeline().has_value());
}

TEST(DatabaseModel, ReportsEverySchemaMismatch) {
  auto model = FullDatabaseModel();
  // A schema built from the records themselves fits.
  Json schema = {{"name", "Open_vSwitch"}, {"tables", Json::object()}};
  // Maps each base type to its RFC 7047 atomic-type name.
  auto base_name = [](BaseType t) -> std::string {
    switch (t) {
      case BaseType::kString:
        return "string";
      case BaseType::kInteger:
        return "integer";
      case BaseType::kBoolean:
        return "boolean";
      case BaseType::kUUID:
        return "uuid";
    }
    return "";
  };
  for (const auto& [table, record] : model.Tables()) {
    Json columns = Json::object();
    for (const auto& c : record->Columns()) {
      // _uuid is left out of the derived schema, matching ToRow.
      if (c.type.shape == Shape::kRowUUID) continue;
      Json type = {{"key", base_name(c.type.key)}};
      // A scalar gives only "key". An optional adds min 0 (max defaults to one). A set uses min 0
      // and max unlimited. A map additionally names its value type.
      switch (c.type.shape) {
        case Shape::kOptional:
          type["min"] = 0;
          break;
        case Shape::kSet:
          type["min"] = 0;
          type["max"] = "unlimited";
          break;
        case Shape::kMap:
          type["value"] = base_name(c.type.value);
          type["min"] = 0;
          type["max"] = "unlimited";
          break;
        default:
          break;
      }
      columns[std::string(c.name)] = {{"type", type}};
    }
    schema["tables"][table] = {{"columns", columns}};
  }
  EXPECT_TRUE(model.Mismatches(schema).empty());
  EXPECT_NO_THROW(model.Validate(schema));

  // Five changes: the database name, a dropped table, an optional widened to a set, a dropped
  // column, and a changed key type. Expect five mismatches.
  Json broken = schema;
  broken["name"] = "Other";
  broken["tables"].erase("Vrf");
  broken["tables"]["Bridge"]["columns"]["vrf"]["type"]["max"] = "unlimited";
  broken["tables"]["Interface"]["columns"].erase("ipv4_address");
  broken["tables"]["Port"]["columns"]["tag"]["type"]["key"] = "string";
  auto mismatches = model.Mismatches(broken);
  // The database name is reported first, then column faults in table order (Bridge, Interface,
  // Port), then missing tables. String types are reported as "text".
  EXPECT_EQ(mismatches, (std::vector<std::string>{
                            "database name is \"Other\", expected \"Open_vSwitch\"",
                            "column Bridge.vrf is set of text in the schema, the record holds optional text",
                            "column Interface.ipv4_address is missing",
                            "column Port.tag is optional text in the schema, the record holds optional integer",
                            "table Vrf is missing",
                        }));
  try {
    model.Validate(broken);
    ADD_FAILURE() << "Validate accepted a broken schema";
  } catch (const errors::Error& e) {
    // Validate throws one error whose message carries the count of mismatches, here 5.
    EXPECT_NE(e.Message().find("5 mismatches"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb::models
