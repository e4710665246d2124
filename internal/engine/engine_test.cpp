#include "internal/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "internal/usecase/testing.h"
#include "internal/usecase/types.h"
#include "internal/usecase/usecase.h"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_reloads{0};

// An "update-engine" that fails with an exception that is not ours.
class ThrowingUpdate : public objects::UseCase {
 public:
  std::shared_ptr<google::protobuf::Message> Run(const context::Context&) override {
    ++g_reloads;
    throw std::runtime_error("not a project error");
  }
  void SetLogger(log::Logger) override {}
  std::string Type() const override { return usecase::types::UpdateEngine().GetName(); }
};

template <typename Pred>
bool Eventually(Pred p) {
  for (int i = 0; i < 300 && !p(); ++i) std::this_thread::sleep_for(10ms);
  return p();
}

// A reload that throws anything at all is reported and the engine goes on;
// the reload task ends with the engine's context instead of outliving it.
TEST(Engine, ReloadSurvivesAnyFailureAndEndsWithTheEngine) {
  usecase::testing::EnsureInit();
  usecase::Register(usecase::types::UpdateEngine(),
                    [](const context::Context&, const std::vector<usecase::Option>&) -> std::shared_ptr<objects::UseCase> {
                      return std::make_shared<ThrowingUpdate>();
                    });
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  auto engine = Engine::New(ctx, {Engine::WithoutRoles()});
  std::thread running([&, ctx = ctx] { engine->Start(ctx); });
  engine->Hangup();
  ASSERT_TRUE(Eventually([] { return g_reloads.load() == 1; }));
  engine->Hangup();
  ASSERT_TRUE(Eventually([] { return g_reloads.load() == 2; }));
  cancel();
  running.join();
  engine->Wait();
  engine->Hangup();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(g_reloads.load(), 2);
}

}  // namespace
}  // namespace corvane::engine
