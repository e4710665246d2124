// Reads the static routes of one BIRD table through the adapter and prints
// how many it got and how long fetching and parsing took.
//   bird_route_reader <socket> <table>
#include <chrono>
#include <cstdio>

#include "internal/adapter/bird/static/static.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bird_route_reader <socket> <table>\n");
    return 2;
  }
  using namespace corvane;
  adapter::bird::Client client(argv[1]);
  auto ctx = context::Context::Background();
  auto t0 = std::chrono::steady_clock::now();
  try {
    auto routes = adapter::bird::static_::ShowRoute(ctx, client, argv[2], std::nullopt);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("routes=%zu seconds=%.3f\n", routes.size(), std::chrono::duration<double>(t1 - t0).count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
