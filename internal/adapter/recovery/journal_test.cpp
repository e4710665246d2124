/*
 * Exercises the recovery journal end to end: each test opens the default manager on startup.conf
 * in a fresh temporary directory, saves, reads and removes networks/l2 create requests through
 * points, and checks both the results and the file's bytes. One real registration of the l2
 * "create" point, made once per process, gives the manager the factory it reads entries back with,
 * and that registration's replay records ids in a shared list. Points act on whatever manager
 * NewManager made last, so SetUp must run first, and TearDown deletes the manager so no test
 * inherits another's. The tests cover the YAML shape, entries this build cannot read, reloads
 * after outside edits, refusal of non-regular files, aliases and size limits, leftover
 * temporaries, killed writers and failed writes.
 */
#include "internal/adapter/recovery/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "networks/l2.pb.h"
#include "tests/harness/mountns/mountns.h"

namespace corvane::adapter::recovery {
namespace {

namespace fs = std::filesystem;
using Ctx = context::Context;

// ObjectType caches its result, so every call returns the same reference; this matters because the
// factory registry is keyed by the type's address, and points built here must match the one
// registered.
const objects::Type& L2Type() { return ObjectType("networks", "l2"); }

// A function-local static, so replayed ids pile up across tests until a test clears them before
// counting.
std::vector<std::string>& Replayed() {
  static std::vector<std::string> v;
  return v;
}

void RegisterOnce() {
  // The lambda-initialised static registers once per process even though SetUp calls this before
  // every test; registering writes global maps that every later manager reads.
  static bool done = [] {
    Point(L2Type(), std::make_shared<l2::CreateRequest>(),
          NewAction("create", [](const Ctx&, const Message& m) {
            // The cast holds because the factory builds each item from an empty l2::CreateRequest
            // prototype.
            Replayed().push_back(static_cast<const l2::CreateRequest&>(m).id());
          }))
        .Register();
    return true;
  }();
  (void)done;
}

// Save, Get and Remove key on the action's name only, so a null function is enough here; replaying
// such an item would throw "no replay for operation create".
Point L2Point(std::shared_ptr<l2::CreateRequest> req) {
  return Point(L2Type(), std::move(req), NewAction("create", nullptr));
}

std::shared_ptr<l2::CreateRequest> L2(const std::string& id, uint32_t mtu = 1500) {
  auto r = std::make_shared<l2::CreateRequest>();
  r->set_id(id);
  r->set_mtu(mtu);
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class Journal : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array; a failed
  // ASSERT in SetUp stops the test before it uses dir_.
  void SetUp() override {
    RegisterOnce();
    char t[] = "/tmp/journal-test-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    file_ = dir_ + "/startup.conf";
  }
  void TearDown() override {
    // The manager is dropped before its directory is removed.
    DelManager();
    fs::remove_all(dir_);
  }
  std::shared_ptr<Manager> Open() {
    NewManager(Ctx::Background(), file_);
    return DefaultManager();
  }
  std::string dir_, file_;
};

// Opening creates the file with zero bytes and mode 0600; a Get on it fails, and the message shows
// the journal's lookup adding the type to the base error.
TEST_F(Journal, ANewJournalIsAnEmptyPrivateFile) {
  Open();
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto p = L2Point(L2("n1"));
  try {
    p.Get(Ctx::Background());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrRecoveryPointNotFound()));
    EXPECT_EQ(e.Message(), "recovery point not found by type networks/l2");
  }
}

TEST_F(Journal, SaveGetRemove) {
  Open();
  // An mtu of 16777215 would be written as "1.6777215e+07"; its absence after the second save
  // shows that save replaced the whole entry, while "1e+06" shows how the vlan 1000000 is written.
  auto req = L2("n1", 16777215);
  req->add_vlans(1000000);
  req->add_vlans(1500);
  L2Point(req).Save(Ctx::Background());
  req->set_mtu(9000);  // a second save with the same id replaces the entry
  L2Point(req).Save(Ctx::Background());
  std::string text = ReadFile(file_);
  EXPECT_NE(text.find("1e+06"), std::string::npos) << text;
  EXPECT_EQ(text.find("1.6777215e+07"), std::string::npos) << text;
  // find and rfind agree only when "- id" occurs at most once, so there is a single entry.
  EXPECT_EQ(text.find("- id"), text.rfind("- id")) << text;

  // Get merges into the caller's request: repeated fields appended.
  auto got = std::make_shared<l2::CreateRequest>();
  got->set_id("n1");
  got->add_vlans(7);
  // Merge trace: got holds vlans [7], the stored request holds [1000000, 1500], so the result is
  // [7, 1000000, 1500], and mtu 9000 overwrites the unset field.
  L2Point(got).Get(Ctx::Background());
  EXPECT_EQ(got->mtu(), 9000u);
  ASSERT_EQ(got->vlans_size(), 3);
  EXPECT_EQ(got->vlans(0), 7u);
  EXPECT_EQ(got->vlans(1), 1000000u);

  L2Point(L2("other")).Remove(Ctx::Background());  // not stored: no error
  L2Point(L2("n1")).Remove(Ctx::Background());
  // Removing the last entry leaves a zero-byte file, not an empty mapping.
  EXPECT_EQ(ReadFile(file_), "");
  try {
    // With its last entry gone the type itself is dropped, so a second Remove reports the type
    // missing rather than succeeding as for "other".
    L2Point(L2("n1")).Remove(Ctx::Background());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "recovery point type not found");
  }
}

TEST_F(Journal, NumbersAndQuotedStringsReadBack) {
  // Hand-written input: mtu in exponent form, vlans as a flow list, a quoted string that looks
  // like a number, and a field the message lacks.
  WriteFile(file_,
            "networks:\n    l2:\n        create:\n"
            "            - id: n1\n              mtu: 1.6777215e+07\n              vlans: [1e+06, 1500]\n"
            "              externalUuid: \"1500\"\n              bogusField: 3\n");
  auto m = Open();
  auto got = std::make_shared<l2::CreateRequest>();
  got->set_id("n1");
  L2Point(got).Get(Ctx::Background());
  EXPECT_EQ(got->mtu(), 16777215u);
  ASSERT_EQ(got->vlans_size(), 2);
  EXPECT_EQ(got->vlans(0), 1000000u);
  EXPECT_EQ(got->external_uuid(), "1500");
  // Rewritten: the number keeps its form, the numeric string stays quoted,
  // the unknown field is gone.
  L2Point(L2("n2")).Save(Ctx::Background());
  std::string text = ReadFile(file_);
  EXPECT_NE(text.find("1.6777215e+07"), std::string::npos) << text;
  EXPECT_NE(text.find("\"1500\""), std::string::npos) << text;
  EXPECT_EQ(text.find("bogusField"), std::string::npos) << text;
}

TEST_F(Journal, EntriesThisBuildCannotReadAreKept) {
  // One type this build never registered, one bad l2 entry, one good one, and an operation with no
  // factory; only "good" becomes an item.
  WriteFile(file_,
            "future:\n    gadget:\n        create:\n            - id: g1\n              size: 3\n"
            "networks:\n    l2:\n        create:\n            - id: bad\n              mtu: lots\n"
            "            - id: good\n              mtu: 1500\n        frobnicate:\n            - id: f1\n");
  auto m = Open();
  m->Restore(Ctx::Background());
  std::vector<std::string> ids;
  m->Iterate([&](const objects::Type&, const std::shared_ptr<Item>& item) {
    ids.push_back(item->GetId());
    return true;
  });
  EXPECT_EQ(ids, std::vector<std::string>{"good"});

  L2Point(L2("n3")).Save(Ctx::Background());
  L2Point(L2("good")).Remove(Ctx::Background());
  std::string text = ReadFile(file_);
  // Every unreadable part survives two rewrites verbatim; "good" is safe to search for because no
  // kept text contains it.
  for (const char* kept : {"gadget", "g1", "lots", "frobnicate", "f1", "n3"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  EXPECT_EQ(text.find("good"), std::string::npos) << text;
}

TEST_F(Journal, EmptyAndUndecodableFiles) {
  auto m = Open();
  // Zero bytes is an empty journal, but each text below, comments and blanks included, fails as a
  // whole file.
  m->Restore(Ctx::Background());  // zero bytes: empty
  int calls = 0;
  m->Iterate([&](auto&, auto&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
  for (const char* text : {"# only a comment\n", "   \n", "- a\n- b\n", "networks: [1, 2]\n", "networks: [broken\n",
                           "networks:\n    l2: 5\n", "networks:\n    l2:\n        create: {id: a}\n"}) {
    WriteFile(file_, text);
    try {
      m->Restore(Ctx::Background());
      ADD_FAILURE() << text;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(e.Message().starts_with("failed to decode storage: failed to decode YAML file into storage"))
          << e.Message();
    }
    // A failed reload touches nothing.
    EXPECT_EQ(ReadFile(file_), text);
  }
}

TEST_F(Journal, CancelledContextKeepsTheJournal) {
  auto m = Open();
  L2Point(L2("n1")).Save(Ctx::Background());
  std::string before = ReadFile(file_);
  // WithCancel returns the context and its cancel function; cancelling first makes both the write
  // and the reload fail before the file is touched.
  auto [ctx, cancel] = context::WithCancel(Ctx::Background());
  cancel();
  EXPECT_THROW(L2Point(L2("n2")).Save(ctx), errors::Error);
  EXPECT_THROW(m->Restore(ctx), errors::Error);
  EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(Journal, IterateStopsAndLetsCallbacksUseTheJournal) {
  auto m = Open();
  for (const char* id : {"a", "b", "c"}) L2Point(L2(id)).Save(Ctx::Background());
  m->Restore(Ctx::Background());
  int calls = 0;
  // Returning false stops the walk after its first item.
  m->Iterate([&](auto&, auto&) { return ++calls, false; });
  EXPECT_EQ(calls, 1);
  // Each item comes from the registered factory, so Restore runs the real replay and pushes its
  // id.
  Replayed().clear();
  m->Iterate([&](const objects::Type&, const std::shared_ptr<Item>& item) {
    item->Restore(Ctx::Background());
    L2Point(L2("x" + item->GetId())).Save(Ctx::Background());  // would deadlock under the walk's lock
    return true;
  });
  // Three replays show the walk covers only the last reload: the "x" entries saved during it are
  // not visited.
  EXPECT_EQ(Replayed().size(), 3u);
  m->Restore(Ctx::Background());
  calls = 0;
  m->Iterate([&](auto&, auto&) { return ++calls, true; });
  // After a reload the walk sees a, b, c plus xa, xb and xc, which makes six.
  EXPECT_EQ(calls, 6);
}

// The manager reuses what it last read only while the file is the same.
TEST_F(Journal, AnEditedOrReplacedFileIsReadAgain) {
  auto m = Open();
  L2Point(L2("n1", 1500)).Save(Ctx::Background());
  auto mtu = [&] {
    auto got = std::make_shared<l2::CreateRequest>();
    got->set_id("n1");
    L2Point(got).Get(Ctx::Background());
    return got->mtu();
  };
  EXPECT_EQ(mtu(), 1500u);
  std::string text = ReadFile(file_);
  auto edited = text;
  // A same-size edit means the file size alone cannot reveal the change.
  edited.replace(edited.find("1500"), 4, "9000");  // same size, in place
  // File times move in clock ticks: an edit in the very tick of our own
  // write could pass unseen (as with any stat-based check).
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  WriteFile(file_, edited);
  EXPECT_EQ(mtu(), 9000u);
  // Here a different file is renamed onto the path, again at the same size.
  edited.replace(edited.find("9000"), 4, "1400");  // same size, a new file renamed over it
  WriteFile(file_ + ".new", edited);
  fs::rename(file_ + ".new", file_);
  EXPECT_EQ(mtu(), 1400u);
}

TEST_F(Journal, NoManagerIsAnError) {
  DelManager();
  try {
    L2Point(L2("n1")).Save(Ctx::Background());
    FAIL();
  } catch (const errors::Error& e) {
    // With no manager, Save fails with an error matching ErrNoJournal rather than crashing.
    EXPECT_TRUE(errors::Is(e, ErrNoJournal()));
  }
}

// The ids of the last reload, sorted.
std::vector<std::string> SortedIds(Manager& m) {
  // Sorting makes the comparison independent of the walk's order.
  std::vector<std::string> ids;
  m.Iterate([&](const objects::Type&, const std::shared_ptr<Item>& item) {
    ids.push_back(item->GetId());
    return true;
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

// One entry that cannot be read costs that entry alone: it is kept in the
// file as written (every rewrite writes it back), reported with its line,
// and the other entries load.
TEST_F(Journal, ABadEntryIsKeptAsWrittenAndReported) {
  const std::string head = "networks:\n    l2:\n        create:\n            - id: good1\n              mtu: 1500\n";
  const std::string tail = "            - id: good2\n              mtu: 9000\n";
  struct Case {
    std::string name;
    std::string entry;  // the bad entry's lines, at the writer's column
    std::string why;    // in the reported error
  } cases[] = {
      {"a byte that is not UTF-8", "            - id: bad\n              externalUuid: \"ab\xff" "cd\"\n", "not valid UTF-8"},
      {"a number beyond a double", "            - id: bad\n              mtu: 1e400\n", "number 1e400 is out of range"},
      {"a number beyond the field", "            - id: bad\n              mtu: 1e+10\n", "mtu: number out of range"},
      {"a word for a number", "            - id: bad\n              mtu: lots\n", "mtu: not a number"},
      {"an unclosed quote", "            - id: bad\n              externalUuid: \"abc\n", "line "},
      {"an alias", "            - id: bad\n              externalUuid: &x a\n              qosEgressUuid: *x\n",
       "anchors and aliases are not allowed"},
      {"not a mapping", "            - 5\n", "entry is not a mapping"},
      {"a mistaken indentation", "            - id: bad\n           mtu: 5\n", "line 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no manager, so the Open below reads this case's file and nothing
    // cached from the last one.
    DelManager();
    const std::string text = head + c.entry + tail;
    WriteFile(file_, text);
    auto m = Open();
    // One unreadable entry must not make the reload throw.
    ASSERT_NO_THROW(m->Restore(Ctx::Background()));
    EXPECT_EQ(SortedIds(*m), (std::vector<std::string>{"good1", "good2"}));
    auto unread = m->Unreadable();
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_NE(unread[0].Message().find("networks/l2/create at line 6"), std::string::npos) << unread[0].Message();
    EXPECT_NE(unread[0].Message().find(c.why), std::string::npos) << unread[0].Message();
    // Rewrites keep it byte for byte; the others are rewritten as usual.
    L2Point(L2("n3")).Save(Ctx::Background());
    L2Point(L2("good1")).Remove(Ctx::Background());
    const std::string after = ReadFile(file_);
    EXPECT_NE(after.find(c.entry), std::string::npos) << after;
    EXPECT_EQ(after.find("good1"), std::string::npos) << after;
    EXPECT_NE(after.find("n3"), std::string::npos) << after;
    DelManager();
    // A fresh manager reloading the rewritten file still finds exactly one unreadable entry, so
    // the kept bytes remain one entry in place.
    m = Open();
    m->Restore(Ctx::Background());
    EXPECT_EQ(m->Unreadable().size(), 1u) << after;
  }
}

// An entry kept aside goes when its id is saved anew or removed.
TEST_F(Journal, AKeptEntryGoesWithItsId) {
  // The 1e400 mtu cannot be read, so n1 is kept aside as written.
  WriteFile(file_, "networks:\n    l2:\n        create:\n            - id: n1\n              mtu: 1e400\n");
  auto m = Open();
  m->Restore(Ctx::Background());
  ASSERT_EQ(m->Unreadable().size(), 1u);
  L2Point(L2("n1", 1400)).Save(Ctx::Background());
  EXPECT_EQ(ReadFile(file_).find("1e400"), std::string::npos) << ReadFile(file_);
  // The file is written again without a reload; Remove still finds the kept n1 by its id and
  // empties the file.
  WriteFile(file_, "networks:\n    l2:\n        create:\n            - id: n1\n              mtu: 1e400\n");
  L2Point(L2("n1")).Remove(Ctx::Background());
  EXPECT_EQ(ReadFile(file_), "");
}

// Other layouts than the writer's are read by the YAML parser, entry by
// entry all the same.
TEST_F(Journal, OtherLayoutsReadEntryByEntry) {
  WriteFile(file_,
            "networks: {l2: {create: [{id: a, mtu: 1500}, {id: b, mtu: 1e400}, {id: c, vlans: [1e+06, 7]}]}}\n");
  auto m = Open();
  m->Restore(Ctx::Background());
  EXPECT_EQ(SortedIds(*m), (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(m->Unreadable().size(), 1u);
  L2Point(L2("d")).Save(Ctx::Background());
  const std::string text = ReadFile(file_);
  // The kept b entry reappears with "- id: b" and its 1e400 token after the rewrite.
  EXPECT_NE(text.find("- id: b"), std::string::npos) << text;
  EXPECT_NE(text.find("1e400"), std::string::npos) << text;
}

// Only a regular file is read, at once: a FIFO would hold the reader (and
// the journal's lock) until a writer came; a symbolic link would be
// replaced by the first rewrite; neither is touched.
TEST_F(Journal, OnlyARegularFileIsRead) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  auto m = Open();
  // Restore runs on another thread so a reader blocked on the FIFO cannot hang the test.
  auto done = std::async(std::launch::async, [&]() -> std::string {
    try {
      m->Restore(Ctx::Background());
      return "no error";
    } catch (const errors::Error& e) {
      return e.Message();
    }
  });
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Opening the FIFO read-write supplies a writer, which releases a reader blocked in its open,
    // so the thread can still finish.
    int fd = ::open(file_.c_str(), O_RDWR);  // a writer: lets the blocked reader go
    ADD_FAILURE() << "blocked on the FIFO";
    done.wait();
    ::close(fd);
  }
  EXPECT_EQ(done.get(), "failed to open file for reading: " + file_ + " is a FIFO; the journal must be a regular file");
  // Saving fails too, and lstat confirms the FIFO is still there.
  EXPECT_THROW(L2Point(L2("n1")).Save(Ctx::Background()), errors::Error);
  struct stat st {};
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  fs::remove(file_);
  DelManager();

  const std::string target = dir_ + "/elsewhere.conf";
  WriteFile(target, "networks:\n    l2:\n        create:\n            - id: n1\n");
  // With a symbolic link at the path, the save must fail and leave both the link and its target as
  // they were.
  fs::create_symlink(target, file_);
  m = Open();
  try {
    L2Point(L2("n2")).Save(Ctx::Background());
    ADD_FAILURE() << "saved through a symbolic link";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(),
              "failed to open file for reading: " + file_ + " is a symbolic link; the journal must be a regular file");
  }
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadFile(target), "networks:\n    l2:\n        create:\n            - id: n1\n");
  fs::remove(file_);
  // A directory at the path is refused as well.
  fs::create_directory(file_);
  DelManager();
  m = Open();
  EXPECT_THROW(m->Restore(Ctx::Background()), errors::Error);
}

// A few hundred bytes of nested aliases would stand for gigabytes; a file
// past the size limit is not read at all.
TEST_F(Journal, AliasesAndOversizedFilesAreRefused) {
  // Level a holds nine strings and each of b to k holds nine aliases of the level before, so k
  // stands for 9^11, about 31 billion strings, from a few hundred bytes.
  std::string bomb = "a: &a [\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\"]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    const char p = static_cast<char>(c - 1);
    bomb += std::string(1, c) + ": &" + c + " [*" + p + ",*" + p + ",*" + p + ",*" + p + ",*" + p + ",*" + p + ",*" +
            p + ",*" + p + ",*" + p + "]\n";
  }
  WriteFile(file_, bomb);
  auto m = Open();
  try {
    m->Restore(Ctx::Background());
    ADD_FAILURE() << "read";
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("line 1: anchors and aliases are not allowed in the journal"), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(ReadFile(file_), bomb);

  // The file is grown to one byte past Manager::kMaxBytes so the size check refuses it.
  fs::resize_file(file_, static_cast<uintmax_t>(Manager::kMaxBytes) + 1);  // sparse: no disk used
  try {
    m->Restore(Ctx::Background());
    ADD_FAILURE() << "read";
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("more than the 67108864 a journal may hold"), std::string::npos) << e.Message();
  }
}

// A rewrite cut short between its write and its rename leaves a temporary
// file; the next start removes it (and only such files).
TEST_F(Journal, LeftoverRewritesAreRemovedAtStart) {
  // Only the name built from this journal's base name with that suffix is removed; the ".keep"
  // suffix and another journal's temporary stay.
  WriteFile(dir_ + "/.startup.conf.Ab12Cd", "networks:\n");
  WriteFile(dir_ + "/.startup.conf.keep", "x");
  WriteFile(dir_ + "/.other.conf.Ab12Cd", "x");
  Open();
  EXPECT_FALSE(fs::exists(dir_ + "/.startup.conf.Ab12Cd"));
  EXPECT_TRUE(fs::exists(dir_ + "/.startup.conf.keep"));
  EXPECT_TRUE(fs::exists(dir_ + "/.other.conf.Ab12Cd"));
}

// A writer killed at any moment leaves a journal that reads whole.
TEST_F(Journal, KilledWriterLeavesAReadableJournal) {
  // Six rounds kill the writer after 5, 12, 19, 26, 33 and 40 ms, so the kills land at different
  // points of a rewrite.
  for (int round = 0; round < 6; ++round) {
    DelManager();
    fs::remove(file_);
    Open();
    L2Point(L2("base")).Save(Ctx::Background());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child inherits the open manager and saves forever, each entry carrying 200 vlans so
    // every rewrite grows longer; only SIGKILL ends it.
    if (child == 0) {
      for (int i = 0;; ++i) {
        auto r = L2("k" + std::to_string(i));
        for (int v = 0; v < 200; ++v) r->add_vlans(static_cast<uint32_t>(v));
        L2Point(r).Save(Ctx::Background());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The parent's manager reads the file the child left behind, which must load and still hold
    // "base".
    auto m = DefaultManager();
    ASSERT_NO_THROW(m->Restore(Ctx::Background())) << ReadFile(file_);
    bool base = false;
    m->Iterate([&](auto&, const std::shared_ptr<Item>& item) {
      base = base || item->GetId() == "base";
      return true;
    });
    EXPECT_TRUE(base);
  }
}

// A full file system and a read-only one: the change fails, the journal is
// byte for byte what it was.
TEST_F(Journal, FailedRewriteKeepsThePreviousJournal) {
  std::string why;
  // Runs in a private mount namespace; when that cannot be set up, result is empty, why says why,
  // and the test is skipped.
  auto result = tests::harness::RunInMountNamespace(
      [&]() -> std::string {
        std::string dir = dir_ + "/small";
        fs::create_directories(dir);
        // A 16384-byte tmpfs is small enough to fill with a few 1024-byte blocks.
        tests::harness::MountTmpfs(dir, 16384);
        std::string file = dir + "/startup.conf";
        NewManager(Ctx::Background(), file);
        L2Point(L2("n1")).Save(Ctx::Background());
        std::string before = ReadFile(file);
        {
          std::ofstream fill(dir + "/filler");
          std::string block(1024, 'x');
          // The loop writes until a write or flush fails, leaving the file system full.
          while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
          }
        }
        auto big = L2("n2");
        // 4000 vlans make an entry that cannot fit in what space is left.
        for (int v = 0; v < 4000; ++v) big->add_vlans(static_cast<uint32_t>(v));
        std::string out;
        try {
          L2Point(big).Save(Ctx::Background());
          out += "full: no error;";
        } catch (const errors::Error& e) {
          out += "full: " + e.Message() + ";";
        }
        if (ReadFile(file) != before) out += "full: changed;";
        fs::remove(dir + "/filler");
        int status = 0;
        // After the filler is gone, remounting read-only tests the case where opening for writing
        // fails instead of writing.
        tests::harness::Shell("mount -o remount,ro " + dir, &status);
        if (status != 0) return "remount failed";
        try {
          L2Point(L2("n3")).Save(Ctx::Background());
          out += "ro: no error;";
        } catch (const errors::Error& e) {
          out += "ro: " + e.Message() + ";";
        }
        if (ReadFile(file) != before) out += "ro: changed;";
        // The outcome goes back as text, and the checks below look for "no error" and "changed"
        // markers.
        return out;
      },
      &why);
  if (!result) GTEST_SKIP() << why;
  ASSERT_TRUE(result->ok) << result->output;
  EXPECT_EQ(result->output.find("no error"), std::string::npos) << result->output;
  EXPECT_EQ(result->output.find("changed"), std::string::npos) << result->output;
  EXPECT_NE(result->output.find("full: failed to write data to file"), std::string::npos) << result->output;
  EXPECT_NE(result->output.find("ro: failed to open file for writing"), std::string::npos) << result->output;
}

}  // namespace
}  // namespace corvane::adapter::recovery
