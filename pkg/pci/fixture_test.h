// Sysfs trees for the PCI packages' tests, built in a temporary directory:
// the directories, attribute files and symbolic links of a real tree, laid
// out as the kernel lays them out, with the roots of a pci::Host pointing in.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pkg/pci/pci.h"

namespace corvane::pci::testing {

class SysfsFixture {
 public:
  SysfsFixture() {
    char tmpl[] = "/tmp/corvane-sysfs.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/sys/class/net");
    std::filesystem::create_directories(root_ + "/sys/bus/pci/devices");
    std::filesystem::create_directories(root_ + "/sys/bus/pci/drivers");
    std::filesystem::create_directories(root_ + "/sys/class/iommu");
  }
  ~SysfsFixture() { std::filesystem::remove_all(root_); }
  SysfsFixture(const SysfsFixture&) = delete;
  SysfsFixture& operator=(const SysfsFixture&) = delete;

  const std::string& root() const { return root_; }
  // Absolute path of a path inside the tree ("sys/class/net").
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  SysfsFixture& Dir(const std::string& rel) {
    std::filesystem::create_directories(Path(rel));
    return *this;
  }
  SysfsFixture& File(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::trunc) << content;
    return *this;
  }
  // A relative link, as sysfs makes them.
  SysfsFixture& Link(const std::string& rel, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::filesystem::create_symlink(target, Path(rel));
    return *this;
  }
  SysfsFixture& Remove(const std::string& rel) {
    std::filesystem::remove_all(Path(rel));
    return *this;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(std::filesystem::symlink_status(Path(rel))); }

  Host MakeHost(ConfigReader* reader) const {
    Host h;
    h.sysfs.net_class = Path("sys/class/net");
    h.sysfs.pci_bus = Path("sys/bus/pci");
    h.sysfs.iommu_class = Path("sys/class/iommu");
    h.sysfs.fc_host_class = Path("sys/class/fc_host");
    h.reader = reader;
    return h;
  }

  // A virtio NIC as a virtual machine shows it (recorded from a host):
  // the net device sits under the virtio child of the PCI function.
  void VirtioNic(const std::string& ifname = "eth0", const std::string& slot = "0000:00:03.0") {
    const std::string fn = "sys/devices/pci0000:00/" + slot;
    Dir(fn + "/virtio2/net/" + ifname);
    File(fn + "/config", "");
    Link(fn + "/virtio2/net/" + ifname + "/device", "../../../virtio2");
    Link("sys/class/net/" + ifname, "../../devices/pci0000:00/" + slot + "/virtio2/net/" + ifname);
    PciFunction(slot, "pci0000:00/" + slot, "virtio-pci");
  }

  // A physical function with SR-IOV (the kernel's documented layout): the
  // net device directly under the function, `sriov_numvfs`, `virtfnN` links
  // to the VFs and a `physfn` link back from each VF.
  void SriovNic(const std::string& ifname, const std::string& slot, int vfs) {
    const std::string bridge = "sys/devices/pci0000:3a/0000:3a:00.0";
    const std::string fn = bridge + "/" + slot;
    Dir(fn + "/net/" + ifname);
    File(fn + "/sriov_numvfs", std::to_string(vfs) + "\n");
    File(fn + "/sriov_totalvfs", "64\n");
    Link(fn + "/net/" + ifname + "/device", "../../../" + slot);
    Link("sys/class/net/" + ifname, "../../devices/pci0000:3a/0000:3a:00.0/" + slot + "/net/" + ifname);
    PciFunction(slot, "pci0000:3a/0000:3a:00.0/" + slot, "ixgbe");
    for (int i = 0; i < vfs; ++i) {
      const std::string vf_slot = slot.substr(0, 8) + fmt_hex(0x10 + i / 8) + "." + std::to_string(i % 8);
      const std::string vf = bridge + "/" + vf_slot;
      const std::string vif = ifname + "v" + std::to_string(i);
      Dir(vf + "/net/" + vif);
      Link(vf + "/physfn", "../" + slot);
      Link(fn + "/virtfn" + std::to_string(i), "../" + vf_slot);
      Link(vf + "/net/" + vif + "/device", "../../../" + vf_slot);
      Link("sys/class/net/" + vif, "../../devices/pci0000:3a/0000:3a:00.0/" + vf_slot + "/net/" + vif);
      PciFunction(vf_slot, "pci0000:3a/0000:3a:00.0/" + vf_slot, "ixgbevf");
    }
  }

  // A software interface: no `device` link.
  void VirtualNic(const std::string& ifname) {
    Dir("sys/devices/virtual/net/" + ifname);
    Link("sys/class/net/" + ifname, "../../devices/virtual/net/" + ifname);
  }

  void Iommu(bool on) {
    Remove("sys/class/iommu");
    Dir("sys/class/iommu");
    if (on) {
      Dir("sys/devices/virtual/iommu/dmar0");
      Link("sys/class/iommu/dmar0", "../../devices/virtual/iommu/dmar0");
    }
  }

  // A PCI function's bus entry, bound to `driver` (none when empty), with
  // the driver's directory and its bind/unbind attributes.
  void PciFunction(const std::string& slot, const std::string& devpath, const std::string& driver) {
    Link("sys/bus/pci/devices/" + slot, "../../../devices/" + devpath);
    File("sys/devices/" + devpath + "/driver_override", "(null)\n");
    if (!driver.empty()) {
      Driver(driver);
      Link("sys/devices/" + devpath + "/driver", Up(devpath) + "bus/pci/drivers/" + driver);
    }
  }

  void Driver(const std::string& driver) {
    const std::string dir = "sys/bus/pci/drivers/" + driver;
    if (Exists(dir)) return;
    File(dir + "/bind", "");
    File(dir + "/unbind", "");
    File(dir + "/new_id", "");
  }

 private:
  // From a device directory back up to sys/.
  static std::string Up(const std::string& devpath) {
    std::string up = "../";
    for (char ch : devpath) {
      if (ch == '/') up += "../";
    }
    return up + "../";
  }
  static std::string fmt_hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x", v);
    return buf;
  }
  std::string root_;
};

}  // namespace corvane::pci::testing
