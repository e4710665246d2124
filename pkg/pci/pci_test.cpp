/*
 * Tests the address pattern, the retry-until-success initialiser, the capability walk over fake
 * configuration spaces and the interface-name check, none of them touching hardware. Each test is
 * a table of cases run through one loop, and every failed expectation is tagged with its case's
 * text.
 */
#include "pkg/pci/pci.h"

#include <gtest/gtest.h>

#include "pkg/pci/capability.h"
#include "pkg/pci/fake_config_test.h"
#include "pkg/pci/sysfs.h"

namespace corvane::pci {
namespace {

using testing::BytesDevice;

// Each case gives what ParseAddress should return and whether IsAddress accepts the whole text.
// For example, "0000:00:03.0/virtio2" parses to {0, 0, 3, 0} but is not whole, because "/virtio2"
// follows the match.
TEST(AddressTest, Patterns) {
  struct Case {
    std::string text;
    std::optional<Address> want;
    bool whole;
  } cases[] = {
      {"0000:3b:00.0", Address{0, 0x3b, 0, 0}, true},
      {"0000:d8:1f.7", Address{0, 0xd8, 0x1f, 7}, true},
      {"0000:3B:00.0", std::nullopt, false},  // upper case is no address here
      {"/sys/devices/pci0000:00/0000:00:03.0/virtio2", Address{0, 0, 3, 0}, false},  // leftmost
      {"0000:00:03.0/virtio2", Address{0, 0, 3, 0}, false},
      {"0000:00:03x1", Address{0, 0, 3, 1}, true},  // any one character before the function
      {"virtio2", std::nullopt, false},
      {"0000:00", std::nullopt, false},
      {"1ffffffff:00:00.0", std::nullopt, true},  // too long for its number: selects nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAddress(c.text), c.want) << c.text;
    EXPECT_EQ(IsAddress(c.text), c.whole) << c.text;
  }
}

// The init results are taken in call order. The first call gets -1 and fails, so it is retried.
// The second gets 0 and succeeds. The third must not call init at all, so the last -1 is never
// reached and calls stays at 2.
TEST(InitOnceTest, FailureIsRetriedAndSuccessIsKept) {
  int calls = 0;
  std::vector<int> results = {-1, 0, -1};
  InitOnce once([&] { return results.at(calls++); });
  EXPECT_FALSE(once());
  EXPECT_TRUE(once());
  EXPECT_TRUE(once());
  EXPECT_EQ(calls, 2);  // not called again after the success
}

// A PCI Express function: standard list 0x40 (power management) -> 0x70
// (express), extended list SR-IOV at 0x160 behind a first entry at 0x100.
BytesDevice ExpressDevice() {
  BytesDevice d;
  d.Standard({{0x40, 0x01}, {0x70, kCapPCIExpress}});
  // The extended walk goes 0x100 -> 0x160 -> 0x1a0, and a next offset of 0 ends the list.
  d.Extended(0x100, 0x0001, 0x160).Extended(0x160, kExtCapSRIOV, 0x1a0).Extended(0x1a0, kExtCapDeviceSerialNumber, 0);
  return d;
}

// Every broken case starts from ExpressDevice and changes one thing. The offset is 0 in every case
// except kFound.
TEST(CapabilityWalkTest, Lists) {
  using W = CapabilityWalk;
  struct Case {
    const char* what;
    BytesDevice dev;
    std::uint16_t id;
    W::Result want;
    std::uint32_t offset;
  };
  std::vector<Case> cases;
  cases.push_back({"SR-IOV found", ExpressDevice(), kExtCapSRIOV, W::kFound, 0x160});
  cases.push_back({"serial number found", ExpressDevice(), kExtCapDeviceSerialNumber, W::kFound, 0x1a0});
  // An id that is not on the list is only known absent after the walk reaches the next offset of 0
  // at 0x1a0.
  cases.push_back({"extended list ends", ExpressDevice(), 0x000b, W::kAbsent, 0});
  {
    BytesDevice d = ExpressDevice();
    // Bit 4 of the status register (0x10) announces the capability list. With it clear, no list is
    // walked.
    d.Put16(0x06, 0);  // capability list bit clear
    cases.push_back({"no capability list", d, kExtCapSRIOV, W::kAbsent, 0});
  }
  {
    BytesDevice d;
    // There is no kCapPCIExpress entry, so the extended list is never searched and the result is
    // absent, not broken.
    d.Standard({{0x40, 0x01}, {0x50, 0x05}, {0x60, 0x09}});  // conventional PCI, like a virtio NIC
    cases.push_back({"no express capability", d, kExtCapSRIOV, W::kAbsent, 0});
  }
  {
    BytesDevice d = ExpressDevice();
    // The byte after the id at 0x40 is its next pointer. Pointing it back at 0x40 must give
    // kBroken instead of an endless walk.
    d.Put8(0x41, 0x40);  // standard entry pointing at itself
    cases.push_back({"standard list loops", d, kExtCapSRIOV, W::kBroken, 0});
  }
  {
    BytesDevice d = ExpressDevice();
    d.Extended(0x160, 0x0001, 0x100);  // back to the start
    cases.push_back({"extended list loops", d, kExtCapSRIOV, W::kBroken, 0});
  }
  {
    BytesDevice d = ExpressDevice();
    // Extended offsets must be at least 0x100 and a multiple of 4. Here 0x0c0 breaks the first
    // rule and, in the next case, 0x162 breaks the second.
    d.Extended(0x100, 0x0001, 0x0c0);
    cases.push_back({"extended offset below 0x100", d, kExtCapSRIOV, W::kBroken, 0});
  }
  {
    BytesDevice d = ExpressDevice();
    d.Extended(0x100, 0x0001, 0x162);
    cases.push_back({"extended offset not dword-aligned", d, kExtCapSRIOV, W::kBroken, 0});
  }
  {
    BytesDevice d = ExpressDevice();
    // A failed read of the first extended header counts as broken, not absent.
    d.FailAt(0x100);
    cases.push_back({"failed read", d, kExtCapSRIOV, W::kBroken, 0});
  }
  for (const auto& c : cases) {
    auto w = FindExtendedCapability(c.dev, c.id);
    EXPECT_EQ(w.result, c.want) << c.what;
    EXPECT_EQ(w.offset, c.offset) << c.what;
  }
}

// The limit is 15 characters: "fifteen-chars-x" has 15 and passes, "sixteen-chars-xy" has 16 and
// fails. Space, newline and any "/" are refused, so no name can climb out of the sysfs directory.
TEST(SysfsTest, InterfaceNames) {
  for (const char* ok : {"eth0", "enp59s0f0", "a", "fifteen-chars-x", "eth0.100"}) {
    EXPECT_TRUE(sysfs::IsInterfaceName(ok)) << ok;
  }
  for (const char* bad : {"", ".", "..", "../eth0", "eth0/..", "sixteen-chars-xy", "eth 0", "eth\n0"}) {
    EXPECT_FALSE(sysfs::IsInterfaceName(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::pci
