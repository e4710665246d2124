// The network use-case table: 36 rows in registration order, each naming
// messages that exist; a row with a use case answers a run without its
// request with the row's phrase on the row's side (never "unknown
// use-case"), a row without one keeps answering "unknown use-case".
#include "internal/usecase/networks/register.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "internal/usecase/recovery/journalled.h"
#include "internal/usecase/testing.h"

namespace corvane::usecase::networks {
namespace {

namespace pb = google::protobuf;

TEST(NetworkRows, RegisteredInOrderAndAnsweringByTheirRow) {
  testing::EnsureInit();
  Register();
  const auto& rows = Rows();
  ASSERT_EQ(rows.size(), 36u);
  EXPECT_EQ(rows.front().Type().GetName(), "get-networks");
  EXPECT_EQ(rows[27].Type().GetName(), "create-network-blackhole");
  EXPECT_EQ(rows.back().Type().GetName(), "flush-fdb");
  size_t built = 0;
  for (const auto& row : rows) {
    const std::string name(row.Type().GetName());
    for (auto message : {row.request, row.response}) {
      EXPECT_NE(pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(message)), nullptr)
          << name << ": " << message;
    }
    std::string answer;
    try {
      usecase::Run(context::Context::Background(), row.Type(), {WithValue(std::string("not a request"))});
    } catch (const errors::Error& e) {
      answer = e.Message();
    }
    if (row.factory) {
      ++built;
      EXPECT_TRUE(IsRegistered(row.Type())) << name;
      EXPECT_EQ(answer, row.Precondition(ErrRequestNotProvided()).Message()) << name;
    } else {
      EXPECT_EQ(answer, "usecase: unknown use-case `" + name + "`");
    }
  }
  EXPECT_EQ(built, 12u);
}

}  // namespace
}  // namespace corvane::usecase::networks
