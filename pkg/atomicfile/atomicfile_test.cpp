/*
 * Tests the atomic file helpers, each test in its own temporary directory. It checks that
 * ReplaceFile writes the whole file with the requested mode and leaves no temporary behind. It
 * checks that a TempFile dropped without Commit leaves the target untouched, and that a name
 * pattern keeps the text around its star. It also checks that a missing directory surfaces as
 * SysError with ENOENT, and that PathLock serialises read-modify-write cycles across threads.
 */
#include "pkg/atomicfile/atomicfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace corvane::atomicfile {
namespace {

namespace fs = std::filesystem;

// A unique directory made with mkdtemp, which fills in the trailing XXXXXX in place; the
// destructor removes it and everything inside.
struct TmpDir {
  fs::path path;
  TmpDir() {
    std::string t = (fs::temp_directory_path() / "atomicfile.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TmpDir() { fs::remove_all(path); }
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts the directory's entries, so a count of 1 shows that only the target remains and no
// temporary was left behind.
size_t Entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileTest, ReplaceFileWritesWholeFileWithModeAndLeavesNoTemporary) {
  TmpDir d;
  auto target = d.path / "f";
  std::ofstream(target) << "old";
  ReplaceFile(target.string(), "new content\n", 0640);
  EXPECT_EQ(Slurp(target), "new content\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masks off the file-type bits so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(d.path), 1u);
}

TEST(AtomicFileTest, TemporaryAbandonedBeforeRenameLeavesOldFile) {
  TmpDir d;
  auto target = d.path / "f";
  std::ofstream(target) << "old";
  {
    // The object leaves scope before the checks below, so its destructor has run by then.
    TempFile tmp(d.path.string(), ".x-*");
    tmp.Write("half of the ne");
    // no Commit: as if the process failed between write and rename
  }
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Entries(d.path), 1u);
}

TEST(AtomicFileTest, PatternKeepsItsSuffix) {
  TmpDir d;
  TempFile tmp(d.path.string(), ".hosts-tmp-*.x");
  auto name = fs::path(tmp.Path()).filename().string();
  // rfind starting at position 0 only matches at the start, so this checks that the name begins
  // with the prefix.
  EXPECT_EQ(name.rfind(".hosts-tmp-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 2), ".x");
}

TEST(AtomicFileTest, MissingDirectoryFailsWithENOENT) {
  TmpDir d;
  try {
    ReplaceFile((d.path / "no" / "f").string(), "x", 0644);
    FAIL() << "no error";
  } catch (const SysError& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
  }
}

TEST(AtomicFileTest, PathLockSerialisesWritersOfOneFile) {
  TmpDir d;
  auto target = (d.path / "counter").string();
  std::ofstream(target) << "0";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // The lock is held across the read and the replace, so each increment is one step. Eight
        // threads times 25 rounds must give exactly 200; any lost update would leave less.
        PathLock lock(target);
        int v = std::stoi(Slurp(target));
        ReplaceFile(target, std::to_string(v + 1), 0644);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Slurp(target), "200");
}

}  // namespace
}  // namespace corvane::atomicfile
