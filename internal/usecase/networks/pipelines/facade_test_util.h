// Tests of the kinds through the switch facade: a real ovsdb-server and
// ovs-vswitchd, the facade's process-wide client on them, the six kinds
// registered, and bridges made as the engine makes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/usecase/networks/pipelines/register.h"
#include "pkg/log/logger.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines::testing {

// An in-memory facade switch of a bridge named `name` (no database).
inline std::unique_ptr<adapter::ovs::Switch> MemorySwitch(const std::string& name,
                                                          const std::string& id = uuid::UUID::New().String()) {
  adapter::ovs::Bridge row;
  row.SetName(name);
  row.SetUUID(id);
  return adapter::ovs::NewSwitch(row);
}

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
    adapter::ovs::New(ctx_, {adapter::ovs::WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
                             adapter::ovs::WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
                             adapter::ovs::WithSnapshotDirectory(ovs_->Dir()), adapter::ovs::WithLogger(log::Disabled())});
    RegisterPipelines();
  }
  void TearDown() override {
    try {
      adapter::ovs::Del(ctx_);
    } catch (const errors::Error&) {
    }
  }

  // A bridge as the engine makes it (secure fail mode, OpenFlow 1.5, its
  // local port) with the pipeline applied; not yet created.
  std::unique_ptr<adapter::ovs::Switch> MakeSwitch(const std::string& name, adapter::ovs::PipelinePtr pipeline) {
    std::string secure = "secure";
    auto b = adapter::ovs::NewBridge(name, &secure, false, uuid::UUID::New());
    b.SetProtocols(std::vector<std::string>{"OpenFlow15"});
    adapter::ovs::Port port;
    port.SetUUID(uuid::UUID::New().String()).SetName(name);
    adapter::ovs::Interface iface;
    iface.SetUUID(uuid::UUID::New().String()).SetName(name).SetType("internal");
    auto sw = adapter::ovs::NewSwitch(b, {adapter::ovs::WithLocalPort(port, iface)});
    sw->ApplyPipeline(ctx_, std::move(pipeline));
    return sw;
  }

  std::string Ofctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ovs-ofctl", "-O", "OpenFlow15"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = tests::harness::RunCommand(argv, ovs_->Env());
    if (r.status != 0) throw errors::Error("ovs-ofctl failed: " + r.err);
    return r.out;
  }

  // The Pipeline table is ours, unknown to ovs-vsctl: read and written as
  // the database's own transactions.
  std::string Transact(const std::string& operation) const {
    auto r = tests::harness::RunCommand(
        {"ovsdb-client", "transact", ovs_->DbEndpoint(), "[\"Open_vSwitch\"," + operation + "]"}, ovs_->Env());
    if (r.status != 0 || r.out.find("\"error\"") != std::string::npos) {
      throw errors::Error("ovsdb-client failed: " + r.err + r.out);
    }
    return r.out;
  }
  // The row's other_config as the server returns it: ["map",[["k","v"],...]].
  std::string PipelineOtherConfig(const uuid::UUID& row) const {
    return Transact(R"({"op":"select","table":"Pipeline","where":[["_uuid","==",["uuid",")" + row.String() +
                    R"("]]],"columns":["other_config"]})");
  }
  void SetPipelineOtherConfig(const uuid::UUID& row, const std::string& key, const std::string& value) const {
    Transact(R"({"op":"update","table":"Pipeline","where":[["_uuid","==",["uuid",")" + row.String() +
             R"("]]],"row":{"other_config":["map",[[")" + key + R"(",")" + value + R"("]]]}})");
  }

  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

}  // namespace corvane::usecase::networks::pipelines::testing
