// A bridge for tests of the session operations: tables and meter records by
// number, its deletes run through a session of the given client.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/client.h"

namespace corvane::adapter::ovs::vswitchd {

// Tables and meters live in public maps keyed by number; looking up a missing number throws a
// not-found error and creating an existing one throws an already-exists error.
class TestSwitch : public Switch {
 public:
  // The client is used only by DelFlows; a bridge made just for reading a file, as in the snapshot
  // test, gets none.
  explicit TestSwitch(std::string name, Client* client = nullptr) : name_(std::move(name)), client_(client) {}

  ovsdb::models::Bridge Bridge() const override {
    ovsdb::models::Bridge row;
    row.SetName(name_);
    return row;
  }
  // Each call opens its own session on the client and closes it afterwards.
  void DelFlows(const context::Context& ctx, uint8_t command, const FlowList* entries) override {
    auto s = client_->NewSession(ctx, *this);
    s->DelFlows(ctx, command, entries);
    s->Close();
  }
  std::shared_ptr<Meter> GetMeter(uint32_t id) override {
    auto it = meters.find(id);
    if (it == meters.end()) throw ovs::errors::ErrMeterNotFound();
    return it->second;
  }
  std::shared_ptr<Table> GetTable(uint8_t number) override {
    auto it = tables.find(number);
    if (it == tables.end()) throw ovs::errors::ErrTableNotFound();
    return it->second;
  }
  uuid::UUID ID() const override { return id_; }
  std::string Name() const override { return name_; }
  std::shared_ptr<Meter> NewMeter(uint32_t id) override {
    if (meters.count(id)) throw ovs::errors::ErrMeterAlreadyExists();
    return meters[id] = vswitchd::NewMeter(id);
  }
  std::shared_ptr<Table> NewTable(uint8_t number, const std::string& name) override {
    // 255 is OpenFlow's all-tables number, so it never gets a record.
    if (number == 255) throw errors::Errorf("table {} is outside the bridge's table slots", number);
    if (tables.count(number)) throw ovs::errors::ErrTableAlreadyExists();
    return tables[number] = vswitchd::NewTable(number, name, this);
  }

  std::map<uint8_t, std::shared_ptr<Table>> tables;
  std::map<uint32_t, std::shared_ptr<Meter>> meters;

 private:
  std::string name_;
  Client* client_;
  // A fixed ID, the same for every TestSwitch.
  uuid::UUID id_ = uuid::UUID::Parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
};

}  // namespace corvane::adapter::ovs::vswitchd
