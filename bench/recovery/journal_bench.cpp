// Adds 1,000 journal entries (a mix of request types) one by one, then
// reloads and walks them; beside it, the I/O floor: one plain write, fsync
// and rename of the same file.
//
//   recovery_journal_bench <dir>
// Prints total=, add_mean_at_1000=, replay=, anchor= (seconds) and
// ratio=<mean Add at 1,000 entries / anchor> last.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "internal/adapter/recovery/journal.h"
#include "internal/usecase/recovery/journalled.h"
#include "internal/usecase/usecase.h"
#include "pkg/atomicfile/atomicfile.h"

namespace rc = corvane::adapter::recovery;
namespace ucr = corvane::usecase::recovery;
namespace pb = google::protobuf;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<pb::Message> Make(const std::string& name, const std::string& json) {
  const auto* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  std::shared_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
  if (!pb::util::JsonStringToMessage(json, m.get()).ok()) {
    std::fprintf(stderr, "bad request %s %s\n", name.c_str(), json.c_str());
    std::exit(1);
  }
  return m;
}

// A host's journal: mostly VM interfaces and their attachments, some
// networks, QoS and mirrors.
std::shared_ptr<pb::Message> Entry(int i) {
  std::string id = "0000" + std::to_string(100000 + i) + "-aaaa-4bbb-8ccc-0123456789ab";
  switch (i % 10) {
    case 0:
      return Make("l2.CreateRequest", R"({"id":")" + id + R"(","externalUuid":"e0e0e0e0-1111-4222-8333-444455556666","vlans":[)" +
                                          std::to_string(100 + i % 4000) + R"(],"mtu":1500})");
    case 1:
      return Make("qos_egress.CreateRequest", R"({"id":")" + id + R"("})");
    case 2:
    case 3:
    case 4:
      return Make("libvirt.CreateRequest", R"({"id":")" + id + R"("})");
    case 5:
    case 6:
      return Make("libvirt.AttachRequest", R"({"id":")" + id + R"("})");
    case 7:
      return Make("span.CreateRequest", R"({"id":")" + id + R"("})");
    case 8:
      return Make("floating.CreateRequest", R"({"id":")" + id + R"("})");
    default:
      return Make("l3.CreateRequest", R"({"id":")" + id + R"(","mtu":16777215})");
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recovery_journal_bench <dir>\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string file = dir + "/startup.conf";
  auto ctx = corvane::context::Context::Background();
  ucr::RegisterJournalledRequests();
  rc::NewManager(ctx, file);
  const int n = 1000;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) ucr::NewRecoveryPoint(Entry(i)).Save(ctx);
  auto total = Clock::now() - t0;
  // Adds at 1,000 entries: replacing entries keeps the journal at 1,000.
  const int samples = 20;
  auto t1 = Clock::now();
  for (int i = 0; i < samples; ++i) ucr::NewRecoveryPoint(Entry(i * 37 % n)).Save(ctx);
  double addMean = Seconds(Clock::now() - t1) / samples;

  // The replay as at start-up: a new manager that has never read the file.
  rc::NewManager(ctx, file);
  auto journal = rc::DefaultManager();
  auto t2 = Clock::now();
  journal->Restore(ctx);
  int walked = 0;
  journal->Iterate([&](const corvane::objects::Type&, const std::shared_ptr<rc::Item>& item) {
    walked += item->GetId().empty() ? 0 : 1;
    return true;
  });
  double replay = Seconds(Clock::now() - t2);
  if (walked != n) {
    std::fprintf(stderr, "walked %d entries, want %d\n", walked, n);
    return 1;
  }

  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  const std::string data = text.str();
  double anchor = 1e9;
  for (int r = 0; r < 5; ++r) {
    auto t3 = Clock::now();
    corvane::atomicfile::ReplaceFile(dir + "/anchor.conf", data, 0600);
    anchor = std::min(anchor, Seconds(Clock::now() - t3));
  }
  std::printf("entries=%d bytes=%zu\n", n, data.size());
  std::printf("total=%.6f\nadd_mean_at_1000=%.6f\nreplay=%.6f\nanchor=%.6f\n", Seconds(total), addMean, replay, anchor);
  std::printf("ratio=%.3f\n", addMean / anchor);
  return 0;
}
