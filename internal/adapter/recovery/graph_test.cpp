/*
 * Tests the replay order. Present operations are sorted by the rules, ready nodes come out first
 * in first out, and an order through an operation absent from the request holds. Two actions of
 * one type are separate nodes, and a cycle is refused. Each test builds its own Graph, while the
 * types come from one shared cache.
 */
#include "internal/adapter/recovery/graph.h"

#include <gtest/gtest.h>

namespace corvane::adapter::recovery {
namespace {

// Cached so that one name always gives one Type address, since Operation equality compares type
// pointers.
const objects::Type& T(const char* name) {
  static std::map<std::string, objects::Type*> made;
  auto& slot = made[name];
  if (!slot) slot = &objects::NewTypeInPackage(name, "graphtest");
  return *slot;
}
Operation Op(const char* name) { return Operation{&T(name), "create"}; }

std::string Names(const std::vector<Operation>& ops) {
  std::string s;
  for (const auto& op : ops) s += op.type->GetName();
  return s;
}

TEST(Graph, SortsPresentOperations) {
  Graph g;
  g.AddDependency(T("a"), "create", {Op("b"), Op("c")});
  g.AddDependency(T("b"), "create", {Op("c")});
  EXPECT_TRUE(g.TopologicalSort({}).empty());
  EXPECT_EQ(Names(g.TopologicalSort({Op("c"), Op("a"), Op("b")})), "abc");
  EXPECT_EQ(Names(g.TopologicalSort({Op("z")})), "z");
  // x and y are unknown to the rules; only the count is checked.
  auto unrelated = g.TopologicalSort({Op("x"), Op("y"), Op("b")});
  EXPECT_EQ(unrelated.size(), 3u);
}

TEST(Graph, FirstInFirstOutAmongReadySuccessors) {
  Graph g;
  g.AddDependency(T("a"), "create", {Op("c"), Op("b")});
  // c was added as a successor of a before b, so it is dequeued first. The result is "acb", not
  // the order given.
  EXPECT_EQ(Names(g.TopologicalSort({Op("b"), Op("c"), Op("a")})), "acb");
}

TEST(Graph, OrderThroughAnAbsentOperationHolds) {
  Graph g;
  g.AddDependency(T("q"), "create", {Op("e")});
  g.AddDependency(T("e"), "create", {Op("l")});
  // e is not requested, but the sort runs over the whole rule graph, so q stays before l. The
  // repetition checks that the result is the same every time.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Names(g.TopologicalSort({Op("l"), Op("q")})), "ql");
}

TEST(Graph, ActionsAreDistinctOperations) {
  Graph g;
  g.AddDependency(T("v"), "create", {Operation{&T("v"), "attach"}});
  auto order = g.TopologicalSort({Operation{&T("v"), "attach"}, Op("v")});
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].action, "create");
}

TEST(Graph, CycleIsRefused) {
  Graph g;
  g.AddDependency(T("m"), "create", {Op("n")});
  g.AddDependency(T("n"), "create", {Op("m")});
  try {
    g.TopologicalSort({Op("m"), Op("n")});
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrCycleDetected()));
    EXPECT_EQ(e.Message(), "cycle detected");
  }
}

}  // namespace
}  // namespace corvane::adapter::recovery
