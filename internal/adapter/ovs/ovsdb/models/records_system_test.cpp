// The records against a real ovsdb-server on the merged schema.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "pkg/errors/error.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::ovsdb::models {
namespace {

using tests::harness::OvsHarness;

// Runs one RFC 7047 transact against the harness database and returns the reply, which holds one
// result per operation. The params array must start with the database name, so it is put in front
// of the operations. If any result object carries "error", the call throws with the whole reply,
// so a test sees every result, not only the first failing one.
Json Transact(const OvsHarness& ovs, Json ops) {
  ops.insert(ops.begin(), "Open_vSwitch");
  auto reply = Json::parse(ovs.OvsdbClient({"transact", ovs.DbEndpoint(), ops.dump()}));
  for (const auto& r : reply) {
    if (r.is_object() && r.contains("error")) throw errors::Errorf("transaction failed: {}", reply.dump());
  }
  return reply;
}

// The record's column names in model order, _uuid included, so a select returns every column the
// record can store.
std::vector<std::string> ColumnNames(const Model& m) {
  std::vector<std::string> names;
  for (const auto& c : m.Columns()) names.emplace_back(c.name);
  return names;
}

// Reads one row back into a new record of the table.
std::unique_ptr<Model> ReadBack(const OvsHarness& ovs, const DatabaseModel& model, const std::string& table,
                                const Json& where) {
  // A new empty record, so columns the row does not hold keep their empty values.
  auto record = model.NewRecord(table);
  auto reply =
      Transact(ovs, Json::array({{{"op", "select"}, {"table", table}, {"where", where}, {"columns", ColumnNames(*record)}}}));
  const auto& rows = reply[0]["rows"];
  // Zero or several matches both throw, with the count in the message, so a wrong where clause
  // cannot pass unnoticed.
  if (rows.size() != 1) throw errors::Errorf("{}: {} rows where one was expected", table, rows.size());
  // FromRow stores every selected column, _uuid too.
  record->FromRow(rows[0]);
  return record;
}

// What the server gives back for a record: the server has no absent set or
// map, only empty ones.
std::unique_ptr<Model> AsStored(const Model& m) {
  auto copy = m.CloneModel();
  // ToRow encodes an absent set or map as empty, and FromRow stores it as present and empty; an
  // absent optional encodes as the empty set and stays absent. _uuid is not in the row, so the
  // clone keeps its own.
  copy->FromRow(m.ToRow());
  return copy;
}

// A where clause with one condition: _uuid equals the given UUID in its ["uuid", text] atom form.
Json ByUUID(const std::string& uuid) { return Json::array({Json::array({"_uuid", "==", Json::array({"uuid", uuid})})}); }

Json ServerSchema(const OvsHarness& ovs) {
  return Json::parse(ovs.OvsdbClient({"get-schema", ovs.DbEndpoint(), "Open_vSwitch"}));
}

TEST(RecordsOnServer, MergedSchemaFitsTheModelAndStockOneDoesNot) {
  CORVANE_REQUIRE_OVS(ovs);
  auto model = FullDatabaseModel();
  // Compared with an empty vector, so a failure prints every mismatch text.
  EXPECT_EQ(model.Mismatches(ServerSchema(*ovs)), std::vector<std::string>{});

  std::ifstream in("/usr/share/openvswitch/vswitch.ovsschema");
  auto stock = Json::parse(in);
  // The stock schema lacks the added tables and columns, so each must show up as a mismatch,
  // worded exactly as Mismatches words it.
  auto mismatches = model.Mismatches(stock);
  for (const char* m : {"table Pipeline is missing", "table Vrf is missing", "table QoS_Ingress is missing",
                        "table LogTimestampExport is missing", "column Bridge.vrf is missing",
                        "column Port.qos_ingress is missing", "column Interface.ipv4_address is missing"}) {
    EXPECT_NE(std::find(mismatches.begin(), mismatches.end(), m), mismatches.end()) << m;
  }
}

// Values that satisfy the server's declared constraints, so that every
// column of every table can be stored: enumerations take their listed
// values, integers their lower bound upwards, references the row chosen for
// the target table. Sets come in the server's own (sorted) order.
class SampleRows {
 public:
  // Each schema table gets a fixed UUID from a counter that starts at 1 and is zero-padded to 12
  // digits, e.g. the third table gets suffix 000000000003. The tables are taken in the JSON
  // object's key order.
  explicit SampleRows(const Json& schema) : schema_(schema) {
    int i = 1;
    for (const auto& [table, _] : schema_["tables"].items()) uuids_[table] = fmt::format("5a3e0000-0000-4000-8000-{:012d}", i++);
  }
  // at() throws for a table the schema does not have.
  const std::string& UUIDOf(const std::string& table) const { return uuids_.at(table); }

  Json Row(const std::string& table, const Model& record) const {
    Json row = Json::object();
    const auto& columns = schema_["tables"][table]["columns"];
    for (const auto& c : record.Columns()) {
      // _uuid is set separately by the caller; every other column gets a value built from its
      // declared type.
      if (c.type.shape == Shape::kRowUUID) continue;
      row[std::string(c.name)] = Value(columns[std::string(c.name)]["type"], std::string(c.name));
    }
    return row;
  }

 private:
  // The choices a base type allows, in the server's order (at most `n`).
  std::vector<Json> Atoms(const Json& base, const std::string& column, size_t n) const {
    std::vector<Json> out;
    // A base type is either a bare name such as "string" or an object with "type" and constraints,
    // so it is turned into the object form first.
    Json b = base.is_string() ? Json{{"type", base}} : base;
    std::string type = b["type"];
    if (b.contains("enum")) {
      const auto& e = b["enum"];
      // An enum is either one atom or ["set", [...]]. Sorting gives the order the server stores
      // set elements in.
      if (e.is_array() && e.size() == 2 && e[0] == "set") {
        for (const auto& v : e[1]) out.push_back(v);
      } else {
        out.push_back(e);
      }
      std::sort(out.begin(), out.end());
    } else if (type == "uuid") {
      // A reference points at the sample row chosen for refTable, which the round-trip test
      // inserts in the same transaction.
      out.push_back(Json::array({"uuid", uuids_.at(b["refTable"].get<std::string>())}));
    } else if (type == "integer") {
      // Integers count up from minInteger (1 if none is given) and stop at maxInteger or at n
      // values, e.g. minInteger 0 with n 2 gives 0 and 1.
      int64_t lo = b.value("minInteger", int64_t{1});
      int64_t hi = b.value("maxInteger", INT64_MAX);
      for (int64_t v = lo; v <= hi && out.size() < n; ++v) out.push_back(v);
    } else if (type == "boolean") {
      out.push_back(false);
      out.push_back(true);
    } else {
      // Text values are made from the column name and an index, e.g. "name-0" and "name-1".
      for (size_t i = 0; i < n; ++i) out.push_back(fmt::format("{}-{}", column, i));
    }
    // Enums and booleans can give more than n choices; only the first n are kept.
    if (out.size() > n) out.resize(n);
    return out;
  }

  Json Value(const Json& type, const std::string& column) const {
    // A bare type name, or an object with no min, max or value, is a single scalar.
    if (type.is_string() || (!type.contains("min") && !type.contains("max") && !type.contains("value"))) {
      const Json& key = type.is_string() ? type : type["key"];
      auto atoms = Atoms(key, column, 2);
      // The second choice: true, and not 0, so that Has tells it was stored.
      return atoms.back() == 0 ? atoms.front() : atoms.back();
    }
    // An absent max means 1, a numeric max is used as given, and a non-numeric max such as
    // "unlimited" counts as 2. So n is 2 for an unlimited set and 1 for an optional.
    int64_t max = !type.contains("max") ? 1 : type["max"].is_number() ? type["max"].get<int64_t>() : 2;
    size_t n = static_cast<size_t>(std::min<int64_t>(2, max));
    auto keys = Atoms(type["key"], column, n);
    if (type.contains("value")) {
      Json pairs = Json::array();
      // Map values are built from the column name with "v" added, so their texts differ from the
      // keys. i % values.size() repeats values when there are fewer values than keys, e.g. a
      // one-value enum.
      auto values = Atoms(type["value"], column + "v", keys.size());
      for (size_t i = 0; i < keys.size(); ++i) pairs.push_back(Json::array({keys[i], values[i % values.size()]}));
      return Json::array({"map", pairs});
    }
    // An optional gets a bare atom, which the decoder reads as a set of one.
    if (max == 1) return keys.front();
    return Json::array({"set", keys});
  }

  Json schema_;
  std::map<std::string, std::string> uuids_;
};

// Every record kind, every column filled: record to row, into the server,
// back out, equal. The tables are all made root here so that rows nothing
// refers to survive the commit; nothing else about them changes.
TEST(RecordsOnServer, EveryRecordKindRoundTripsThroughTheServer) {
  std::unique_ptr<OvsHarness> ovs;
  if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
  // The harness runs without the switch daemon and with every table root.
  ovs = std::make_unique<OvsHarness>(OvsHarness::Options{.switch_daemon = false, .all_tables_root = true});

  auto model = FullDatabaseModel();
  SampleRows samples(ServerSchema(*ovs));
  auto root = Transact(*ovs, Json::array({{{"op", "select"}, {"table", "Open_vSwitch"}, {"where", Json::array()}}}));
  // The reply holds _uuid as ["uuid", text]; [1] takes the text.
  std::string root_uuid = root[0]["rows"][0]["_uuid"][1];

  std::map<std::string, std::unique_ptr<Model>> written;
  Json ops = Json::array();
  for (const auto& [table, prototype] : model.Tables()) {
    auto record = model.NewRecord(table);
    // Fills every column but _uuid from the sample values.
    record->FromRow(samples.Row(table, *record));
    if (table == "Open_vSwitch") {
      // The one root row exists already; fill it.
      record->SetColumn("_uuid", Json::array({"uuid", root_uuid}));
      ops.push_back({{"op", "update"}, {"table", table}, {"where", ByUUID(root_uuid)}, {"row", record->ToRow()}});
    } else {
      record->SetColumn("_uuid", Json::array({"uuid", samples.UUIDOf(table)}));
      // The insert names its UUID, so references to it from other rows in this transaction
      // resolve.
      ops.push_back({{"op", "insert"}, {"table", table}, {"uuid", record->GetUUID()}, {"row", record->ToRow()}});
    }
    written[table] = std::move(record);
  }
  // Everything is done in one transaction, so references between the sample rows are resolved
  // together.
  Transact(*ovs, ops);

  for (const auto& [table, record] : written) {
    SCOPED_TRACE(table);
    auto back = ReadBack(*ovs, model, table, ByUUID(record->GetUUID()));
    // The written record had every set and map present and filled, so it can be compared directly
    // without AsStored.
    EXPECT_TRUE(back->EqualsModel(*record)) << "wrote " << record->ToRow().dump() << "\nread " << back->ToRow().dump();
    // Every column must read back present, since the server returns even empty sets and maps as
    // present.
    for (const auto& c : record->Columns()) EXPECT_TRUE(back->HasColumn(c.name)) << c.name;
  }
}

// The added tables and columns, with stock ovs-vswitchd running on the
// database: it must keep applying changes while they are there.
TEST(RecordsOnServer, AddedTablesAndColumnsLiveBesideStockSwitch) {
  CORVANE_REQUIRE_OVS(ovs);
  auto model = FullDatabaseModel();
  // ovs-vsctl adds the bridge, port and internal interface the stock switch will manage.
  ovs->Vsctl({"add-br", "br0", "--", "add-port", "br0", "p0", "--", "set", "Interface", "p0", "type=internal"});

  // Fixed UUIDs let the bridge, port and interface updates refer to these rows within the same
  // transaction that inserts them.
  const std::string pipeline_id = "7e000000-0000-4000-8000-000000000001";
  const std::string vrf_id = "7e000000-0000-4000-8000-000000000002";
  const std::string qos_in_id = "7e000000-0000-4000-8000-000000000003";
  const std::string lte_id = "7e000000-0000-4000-8000-000000000004";
  const std::string qos_id = "7e000000-0000-4000-8000-000000000005";
  const std::string mirror_id = "7e000000-0000-4000-8000-000000000006";

  Pipeline pipeline;
  pipeline.SetUUID(pipeline_id).SetType("default").SetVersion(1).SetExternalIDs(
      std::map<std::string, std::string>{{"network", "n1"}});
  Vrf vrf;
  vrf.SetUUID(vrf_id).SetTableID(1001).SetOtherConfig(std::map<std::string, std::string>{{"k", "v"}});
  QoSIngress qos_in;
  qos_in.SetUUID(qos_in_id).SetType("policer").SetOtherConfig(std::map<std::string, std::string>{{"cir", "1000"}});
  LogTimestampExport lte;
  lte.SetUUID(lte_id).SetProtocol("udp").SetTarget("192.0.2.10").SetTargetPort(4739).SetSampling(10)
      .SetCacheTotalPackets(1000).SetCacheTimeout(30);
  QoS qos;
  qos.SetUUID(qos_id).SetType("linux-htb");
  Mirror mirror;
  mirror.SetUUID(mirror_id).SetName("m0").SetFilter("tcp");

  // The existing rows are read back so that their updates carry their server UUIDs.
  auto bridge = ReadBack(*ovs, model, "Bridge", Json::parse(R"([["name","==","br0"]])"));
  auto port = ReadBack(*ovs, model, "Port", Json::parse(R"([["name","==","p0"]])"));
  auto iface = ReadBack(*ovs, model, "Interface", Json::parse(R"([["name","==","p0"]])"));

  auto insert = [](const Model& m) {
    return Json{{"op", "insert"}, {"table", m.Table()}, {"uuid", m.GetUUID()}, {"row", m.ToRow()}};
  };
  // A reference dynamic_cast throws std::bad_cast if the record is of another table.
  auto& b = dynamic_cast<Bridge&>(*bridge);
  b.SetPipeline(pipeline_id).SetVrf(vrf_id).SetQOS(qos_id).SetQOSIngress(qos_in_id)
      .SetLogTimestampExport(std::vector<std::string>{lte_id}).SetMirrors(std::vector<std::string>{mirror_id});
  auto& p = dynamic_cast<Port&>(*port);
  p.SetQOSIngress(qos_in_id);
  auto& i = dynamic_cast<Interface&>(*iface);
  i.SetIpv4Address("192.0.2.1/24");
  // Only these columns go into the bridge update, so columns ovs-vsctl set are left as they are.
  std::vector<std::string> bridge_columns = {"pipeline", "vrf", "qos", "qos_ingress", "log_timestamp_export",
                                             "mirrors"};
  auto update = [](const Model& m, const std::vector<std::string>& columns) {
    // ToRow(columns) writes only the named columns, leaving the others on the server unchanged.
    return Json{{"op", "update"}, {"table", m.Table()}, {"where", ByUUID(m.GetUUID())}, {"row", m.ToRow(columns)}};
  };
  Transact(*ovs, Json::array({insert(pipeline), insert(vrf), insert(qos_in), insert(lte), insert(qos), insert(mirror),
                              update(b, bridge_columns), update(p, {"qos_ingress"}),
                              update(i, {"ipv4_address"})}));

  // Stock ovs-vswitchd still applies changes (a waiting ovs-vsctl returns).
  ovs->Vsctl({"set", "Bridge", "br0", "other_config:probe=1"});

  // The local record's unset sets and maps are absent, but the server returns them empty, so the
  // comparison uses AsStored.
  EXPECT_TRUE(ReadBack(*ovs, model, "Pipeline", ByUUID(pipeline_id))->EqualsModel(*AsStored(pipeline)));
  EXPECT_TRUE(ReadBack(*ovs, model, "Vrf", ByUUID(vrf_id))->EqualsModel(*AsStored(vrf)));
  EXPECT_TRUE(ReadBack(*ovs, model, "QoS_Ingress", ByUUID(qos_in_id))->EqualsModel(*AsStored(qos_in)));
  auto lte_back = ReadBack(*ovs, model, "LogTimestampExport", ByUUID(lte_id));
  EXPECT_TRUE(lte_back->EqualsModel(*AsStored(lte))) << lte_back->ToRow().dump();
  auto mirror_back = ReadBack(*ovs, model, "Mirror", ByUUID(mirror_id));
  EXPECT_EQ(dynamic_cast<Mirror&>(*mirror_back).GetFilter(), "tcp");

  auto b2 = ReadBack(*ovs, model, "Bridge", Json::parse(R"([["name","==","br0"]])"));
  auto& bb = dynamic_cast<Bridge&>(*b2);
  EXPECT_EQ(bb.GetPipeline(), pipeline_id);
  EXPECT_EQ(bb.GetVrf(), vrf_id);
  EXPECT_EQ(bb.GetQOS(), qos_id);
  EXPECT_EQ(bb.GetQOSIngress(), qos_in_id);
  EXPECT_EQ(bb.GetLogTimestampExport(), std::vector<std::string>{lte_id});
  // A set pattern matches when the mirror UUID is among the row's mirrors, in any order.
  EXPECT_TRUE(bb.Matches(Bridge().SetMirrors(std::vector<std::string>{mirror_id})));
  EXPECT_EQ(dynamic_cast<Port&>(*ReadBack(*ovs, model, "Port", ByUUID(p.GetUUID()))).GetQOSIngress(), qos_in_id);
  EXPECT_EQ(dynamic_cast<Interface&>(*ReadBack(*ovs, model, "Interface", ByUUID(i.GetUUID()))).GetIpv4Address(),
            "192.0.2.1/24");

  // Updates of the added rows read back as written.
  pipeline.SetVersion(2);
  vrf.SetTableID(1002);
  qos_in.SetExternalIDs(std::map<std::string, std::string>{{"owner", "x"}});
  lte.SetStatistics(std::map<std::string, int64_t>{{"reader_total", 7}, {"total_sample", 3}}).SetProtocol("tcp");
  // nullopt makes the optional absent; it encodes as the empty set, which clears the column on the
  // server.
  i.SetIpv4Address(std::nullopt);
  Transact(*ovs, Json::array({update(pipeline, {"version"}), update(vrf, {"table_id"}),
                              update(qos_in, {"external_ids"}), update(lte, {"statistics", "protocol"}),
                              update(i, {"ipv4_address"})}));
  EXPECT_TRUE(ReadBack(*ovs, model, "Pipeline", ByUUID(pipeline_id))->EqualsModel(*AsStored(pipeline)));
  EXPECT_TRUE(ReadBack(*ovs, model, "Vrf", ByUUID(vrf_id))->EqualsModel(*AsStored(vrf)));
  EXPECT_TRUE(ReadBack(*ovs, model, "QoS_Ingress", ByUUID(qos_in_id))->EqualsModel(*AsStored(qos_in)));
  EXPECT_TRUE(ReadBack(*ovs, model, "LogTimestampExport", ByUUID(lte_id))->EqualsModel(*AsStored(lte)));
  // The cleared optional decodes from the empty set as absent, so Has is false.
  EXPECT_FALSE(dynamic_cast<Interface&>(*ReadBack(*ovs, model, "Interface", ByUUID(i.GetUUID()))).HasIpv4Address());

  // The server keeps its own constraints: a protocol outside the enumeration
  // is refused.
  LogTimestampExport bad = lte;
  // "sctp" is outside the protocol enumeration, so the server refuses the update and Transact
  // throws.
  bad.SetProtocol("sctp");
  EXPECT_THROW(Transact(*ovs, Json::array({update(bad, {"protocol"})})), errors::Error);
  // A waiting ovs-vsctl returning shows that the switch still applies changes after the refused
  // transaction.
  ovs->Vsctl({"set", "Bridge", "br0", "other_config:probe=2"});
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb::models
