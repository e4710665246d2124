/*
 * Represents a physical NIC, bound either to the kernel or to DPDK, and assembles its state from
 * several sources. Get reads the switch database first through getOvs. For a kernel-bound NIC it
 * then fills in netlink, ethtool and udev data; a DPDK-bound NIC is described from its switch row
 * alone. OvsPort and OvsInterface write the state back as switch rows, with DPDK options and
 * other_config holding what Parse later reads back. Operations such as Enable and SetMTU go to
 * netlink or, for DPDK, to the switch. EnableDPDK and DisableDPDK move the PCI function between
 * drivers while storing the native one.
 */
#include <net/if.h>

#include <charconv>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/udev/udev.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/config.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "pkg/pci/dpdk/dpdk.h"
#include "pkg/pci/fcoe/fcoe.h"
#include "pkg/pci/sriov/sriov.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

namespace {
// Strict unsigned 32-bit parse: "12" gives 12, while "", "12a", "-1" and "4294967296" (out of
// range) all give nullopt.
std::optional<uint32_t> U32(const std::string& text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}
log::Logger Owner() { return log::Default().SetOwner("device"); }
}  // namespace

// With no test root set, returns a default-constructed host. Otherwise every sysfs path is placed
// under that root, e.g. root /tmp/t gives /tmp/t/sys/class/net.
pci::Host PCIHost() {
  pci::Host host;
  const std::string root = objects::TestingSettings().PCISysfsRoot;
  if (root.empty()) return host;
  host.sysfs.net_class = root + "/sys/class/net";
  host.sysfs.pci_bus = root + "/sys/bus/pci";
  host.sysfs.iommu_class = root + "/sys/class/iommu";
  host.sysfs.fc_host_class = root + "/sys/class/fc_host";
  return host;
}

// A link counts as a NIC when it has no kind; veth ends also count, but only when the testing
// setting VethAsNIC is on.
bool IsNICLink(const netlink::Link& link) {
  return link.kind.empty() || (link.kind == "veth" && objects::TestingSettings().VethAsNIC);
}

std::shared_ptr<Device> Kind<Device>::Make(const Ctx&, const std::vector<Option>& options) {
  auto d = std::make_shared<Device>();
  ApplyOptions(*d, options);
  return d;
}

Option WithNativeDriver(std::string driver) {
  return [driver = std::move(driver)](Interface& i) {
    if (auto* d = dynamic_cast<Device*>(&i)) d->SetNativeDriver(driver);
  };
}

std::shared_ptr<Device> GetDeviceByName(const Ctx& ctx, const std::string& name) {
  auto d = New<Device>(ctx, {WithName(name)});
  try {
    d->Get(ctx);
  } catch (const errors::Error& e) {
    throw errors::Errorf("resolve device {:?} by name: {}", name, e);
  }
  return d;
}

// Lists kernel NICs first, then DPDK rows from the switch, each loaded with its stored native
// driver applied as an option.
std::vector<std::shared_ptr<Device>> ListDevices(const Ctx& ctx) {
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& link : netlink::ListLinks()) {
    // Bridges, bonds, VLAN links, veth and tap ends all carry a link kind;
    // a NIC has none. Get leaves out the loopback link.
    if (!IsNICLink(link)) continue;
    if (auto d = Get<Device>(ctx, {WithName(link.name)})) out.push_back(std::move(d));
  }
  IfaceRow pattern;
  pattern.SetType("dpdk");
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", "device"}});
  std::vector<IfaceRow> rows;
  try {
    rows = ovs::FindInterface(ctx, pattern);
  } catch (const errors::Error&) {
    // The DPDK NICs are an addition to the kernel's: without the switch
    // database the listing still shows those.
  }
  for (const auto& row : rows) {
    std::string driver;
    // A DPDK row without native-driver yields an empty driver string.
    if (const auto& other = row.GetOtherConfig(); other && other->contains("native-driver")) {
      driver = other->at("native-driver");
    }
    if (auto d = Get<Device>(ctx, {WithName(row.GetName()), WithNativeDriver(driver)})) out.push_back(std::move(d));
  }
  return out;
}

// The ID is derived from the name alone as an MD5 name-based UUID, so the same NIC name always
// gives the same ID. This is separate from attrs_.ID, which Parse sets from the port row.
uuid::UUID Device::ID() const { return uuid::UUID::NewMD5(uuid::UUID(), attrs_.Name); }

PortRow Device::OvsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "device"}});
  vlan_.Apply(p);
  return p;
}

std::vector<IfaceRow> Device::OvsInterface() const {
  IfaceRow i;
  // The interface row's UUID comes from UUIDbyName on the name, so a rebuilt row carries the same
  // UUID each time.
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name);
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "device"}});
  if (!IsDPDKEnabled()) {
    i.SetType("system");
  } else {
    i.SetType("dpdk");
    i.SetOptions(std::map<std::string, std::string>{{"dpdk-devargs", Details.DrvInfo.BusInfo},
                                                    {"n_rxq", std::to_string(Details.NumRxQueues)},
                                                    {"n_txq", std::to_string(Details.NumTxQueues)}});
    i.SetOtherConfig(std::map<std::string, std::string>{{"native-driver", NativeDriver()},
                                                        {"min-mtu", std::to_string(Details.MinMTU)},
                                                        {"max-mtu", std::to_string(Details.MaxMTU)},
                                                        {"model", Details.Model},
                                                        {"vendor", Details.Vendor}});
  }
  return {i};
}

uint64_t Device::QoSEgressMaxCir() const {
  const auto& modes = Details.LinkSettings.SupportedLinkModes;
  // With no supported link modes the result is the fixed 10000000000; otherwise it is the largest
  // Speed() among the modes.
  if (modes.empty()) return 10000000000ull;
  uint64_t best = 0;
  for (const auto& m : modes) best = std::max<uint64_t>(best, m.Speed());
  return best;
}

// From a device-type port only the ID and the VLAN settings are taken.
void Device::Parse(const PortRow& port) {
  attrs_.ID = uuid::UUID::Parse(port.GetUUID());
  vlan_.Parse(port);
}

// Reads a switch interface row. Name, index, MAC and native driver are read for every row; the
// remaining fields only when the device is DPDK-enabled.
void Device::Parse(const IfaceRow& iface) {
  attrs_.Name = iface.GetName();
  if (iface.GetIfindex()) attrs_.Index = static_cast<uint32_t>(*iface.GetIfindex());
  if (iface.GetMACInUse()) {
    auto mac = net::ParseMAC(*iface.GetMACInUse());
    if (!mac) return;
    attrs_.HardwareAddr = *mac;
  }
  static const std::map<std::string, std::string> kNone;
  const auto& other = iface.GetOtherConfig() ? *iface.GetOtherConfig() : kNone;
  const auto& options = iface.GetOptions() ? *iface.GetOptions() : kNone;
  auto get = [](const std::map<std::string, std::string>& m, const char* k) -> const std::string* {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  };
  if (auto* v = get(other, "native-driver")) SetNativeDriver(*v);
  if (!IsDPDKEnabled()) return;
  if (iface.GetMTU()) Details.MTU = static_cast<uint32_t>(*iface.GetMTU());
  // Queue counts default to 1 and are replaced only by a valid number: n_rxq "4" gives 4, while
  // "four" or an absent key gives 1.
  Details.NumRxQueues = 1;
  if (auto* v = get(options, "n_rxq"); v && U32(*v)) Details.NumRxQueues = *U32(*v);
  Details.NumTxQueues = 1;
  if (auto* v = get(options, "n_txq"); v && U32(*v)) Details.NumTxQueues = *U32(*v);
  // Promiscuous state and driver name are fixed values for DPDK rows, not read from the row.
  Details.Promisc = "on";
  Details.DrvInfo.Driver = std::string(kDPDKDriver);
  if (iface.GetAdminState()) SetAdminState(*iface.GetAdminState());
  if (iface.GetLinkState()) SetOperState(*iface.GetLinkState());
  Details.Model = get(other, "model") ? *get(other, "model") : "";
  Details.Vendor = get(other, "vendor") ? *get(other, "vendor") : "";
  if (auto* v = get(options, "dpdk-devargs")) {
    // A devargs value that does not match the PCI slot pattern fails the parse before BusInfo
    // changes.
    if (!pci::dpdk::PCISlotPattern(*v)) throw errors::New("invalid PCI slot");
    Details.DrvInfo.BusInfo = *v;
  }
  // An MTU limit that is present but not a valid u32 throws; an absent key leaves the field as it
  // was.
  for (auto [key, field] : {std::pair{"min-mtu", &Details.MinMTU}, std::pair{"max-mtu", &Details.MaxMTU}}) {
    if (auto* v = get(other, key)) {
      auto n = U32(*v);
      if (!n) throw errors::Errorf("strconv.ParseUint: parsing {:?}: invalid syntax", *v);
      *field = *n;
    }
  }
}

// Non-NIC links are ignored and loopback throws. AdminLinkState is only ever raised to up here,
// never lowered.
void Device::Parse(const netlink::Link& link) {
  if (!IsNICLink(link)) return;
  if ((link.flags & IFF_LOOPBACK) != 0) throw errors::New("device-interface parsing: loopback is not device");
  if ((link.flags & IFF_UP) != 0) attrs_.AdminLinkState = kAdminUp;
  attrs_.Index = static_cast<uint32_t>(link.index);
  attrs_.Name = link.name;
  attrs_.Alias = link.alias;
  attrs_.HardwareAddr = link.mac;
  attrs_.LinkOperState = link.operstate;
  Details.MTU = link.mtu;
  Details.MaxMTU = link.max_mtu;
  Details.MinMTU = link.min_mtu;
  // Promisc is set only for promiscuity counts 0 and 1; higher counts leave the earlier value.
  if (link.promiscuity == 0) Details.Promisc = "off";
  if (link.promiscuity == 1) Details.Promisc = "on";
  Details.Statistics = link.stats;
  Details.NumRxQueues = link.num_rx_queues;
  Details.NumTxQueues = link.num_tx_queues;
  // The first listed address becomes attrs_.Address; a failed listing leaves it unchanged.
  try {
    auto addrs = netlink::AddrListAll(link.index);
    if (!addrs.empty()) attrs_.Address = addrs.front();
  } catch (const errors::Error&) {
  }
  // VFs are rebuilt from the link's VF count, each with the PCI address sysfs gives for that
  // index; indices are cast to 8 bits.
  Vfs.clear();
  const pci::Host host = PCIHost();
  for (uint32_t i = 0; i < link.num_vf; ++i) {
    Vfs.push_back(VF{static_cast<uint8_t>(i), pci::sriov::GetVFPCIAddress(link.name, static_cast<uint8_t>(i), host), {}});
  }
}

void Device::ParseUdev(const std::string& model, const std::string& vendor) {
  Details.Model = model;
  Details.Vendor = vendor;
}

// Looks up the NIC's interface row by its name-derived UUID and name, and returns with nothing
// changed if the row is missing. The ports listing this interface decide membership: a bond-type
// port sets bondID, a device-type port supplies ID and VLANs, and a port without a type throws.
void Device::getOvs(const Ctx& ctx) {
  IfaceRow iface = OvsInterface().front();
  try {
    ovs::GetInterface(ctx, iface);
  } catch (const errors::Error& e) {
    // Only a missing row means the switch does not hold the NIC; a lookup
    // that could not be made is no answer.
    if (IsMissingRow(e, oe::ErrInterfaceNotFound())) return;
    throw;
  }
  Parse(iface);
  PortRow pattern;
  pattern.SetInterfaces(std::vector<std::string>{iface.GetUUID()});
  auto ports = ovs::FindPort(ctx, pattern);
  for (const auto& p : ports) {
    const auto& ext = p.GetExternalIDs();
    if (!ext || !ext->count("type")) throw errors::New("port does not contain type information");
    const auto& type = ext->at("type");
    if (type == "bond") Details.bondID = uuid::UUID::Parse(p.GetUUID());
    if (type == "device") Parse(p);
  }
  // The external network is taken from the bridge of the last port found; with no ports it is left
  // as it was.
  if (ports.empty()) return;
  PortRow last = ports.back();
  auto bridge = ovs::PortToBridge(ctx, last);
  const auto& ext = bridge.GetExternalIDs();
  if (!ext || !ext->count("network")) throw errors::New("bridge does not contain network information");
  Details.extNetID = uuid::UUID::Parse(ext->at("network"));
}

void Device::getNetlink() { Parse(netlink::LinkByName(attrs_.Name)); }

// Each ethtool failure is wrapped with the step that failed. Only the ethtool::DrvInfo base part
// of Details.DrvInfo is assigned, so fields the derived type adds are kept.
void Device::getEthtool() {
  std::unique_ptr<ethtool::Ethtool> et;
  try {
    et = ethtool::NewEthtool();
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to initialize ethtool: {}", e);
  }
  try {
    static_cast<ethtool::DrvInfo&>(Details.DrvInfo) = et->DriverInfo(attrs_.Name);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to get driver info: {}", e);
  }
  // Under a test-only PCI tree a link with no bus of its own (a veth end)
  // takes the PCI function the tree gives its name, so that its DPDK
  // binding has a function to move.
  if (Details.DrvInfo.BusInfo.empty() && !objects::TestingSettings().PCISysfsRoot.empty()) {
    Details.DrvInfo.BusInfo = pci::sriov::GetPCIAddress(attrs_.Name, PCIHost());
  }
  try {
    Details.LinkSettings = et->GetLinkSettings(attrs_.Name);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to get ethtool link settings: {}", e);
  }
}

// A link that udev has no record of (one made in a network namespace other
// than the one whose sysfs is mounted here) is still a NIC: its model and
// vendor stay empty, which the API shows as such.
void Device::getUdev() {
  auto props = adapter::udev::FindInterface(attrs_.Name);
  if (!props) {
    ParseUdev("", "");
    return;
  }
  ParseUdev(props->Model, props->Vendor);
}

// The switch is read first. For a DPDK NIC that row is the whole description, and the netlink,
// ethtool and udev lookups are skipped.
void Device::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    log::Default().With({{"interface_type", Type()}, {"interface_id", ID().String()}}).Debug("Getting interface");
    Step(Op::kGet, [&] { getOvs(ctx); });
    if (IsDPDKEnabled()) return;
    Step(Op::kGet, [&] { getNetlink(); });
    Step(Op::kGet, [&] { getEthtool(); });
    Step(Op::kGet, [&] { getUdev(); });
  });
}

// Throws when the NIC is unavailable: it has VFs or is itself a VF, it is an FCoE interface, or
// the switch already holds its interface row. Returns normally only when none of these holds.
void Device::IsAvailableToUse(const Ctx& ctx) {
  const pci::Host host = PCIHost();
  if (!Vfs.empty() || pci::sriov::IsVF(attrs_.Name, host)) {
    throw errors::Errorf("interface {} in use by SR-IOV", attrs_.Name);
  }
  bool fcoe = false;
  // A successful FCoE lookup means the NIC is in use; a failed lookup is taken as not FCoE.
  try {
    pci::fcoe::InterfaceByName(attrs_.Name, host);
    fcoe = true;
  } catch (const errors::Error&) {
  }
  if (fcoe) throw errors::Errorf("interface {} in use by FCoE", attrs_.Name);
  IfaceRow iface = OvsInterface().front();
  try {
    ovs::GetInterface(ctx, iface);
  } catch (const errors::Error& e) {
    if (IsMissingRow(e, oe::ErrInterfaceNotFound())) return;
    throw;
  }
  // extNetID is not read here; the message shows whatever the last Get stored.
  throw errors::Errorf("{}: interface {} in use by external network {}", oe::ErrInterfaceAlreadyExists(), attrs_.Name,
                       Details.extNetID.String());
}

// ---- operations ----

void Device::Attach(const Ctx& ctx, bool may_exist) {
  // With no switch set, attaching does nothing.
  if (!attrs_.Switch) return;
  guard(ctx, [&] {
    logger().Info("Attaching interface to switch", {{"switch_id", attrs_.Switch->SwitchID().String()}});
    if (auto* br = bridge()) {
      PortRow port = OvsPort();
      auto ifaces = OvsInterface();
      Step(Op::kAttach, [&] { br->AddPort(ctx, self(), AddPortOption{may_exist}, port, ifaces); });
    }
    Step(Op::kAttach, [&] { DisableIPv6(); });
  });
}

void Device::Enable(const Ctx& ctx) {
  if (IsDPDKEnabled()) return;
  guard(ctx, [&] {
    logger().Info("Enabling interface");
    // Looking the link up first makes a missing link fail as a get step before the set is tried.
    // The admin state is recorded only after SetUp succeeds.
    Step(Op::kGet, [&] { netlink::LinkByName(attrs_.Name); });
    Step(Op::kEnable, [&] { netlink::SetUp(attrs_.Name); });
    attrs_.AdminLinkState = kAdminUp;
  });
}

void Device::Disable(const Ctx& ctx) {
  if (IsDPDKEnabled()) return;
  guard(ctx, [&] {
    logger().Info("Disabling interface");
    Step(Op::kGet, [&] { netlink::LinkByName(attrs_.Name); });
    Step(Op::kDisable, [&] { netlink::SetDown(attrs_.Name); });
    attrs_.AdminLinkState = kAdminDown;
  });
}

void Device::DisableIPv6() {
  if (IsDPDKEnabled()) return;
  Entry::DisableIPv6();
}

// A failed lookup is returned like every other error of these two
// operations: it must not leave them as an unwinding step failure.
void Device::EnablePromiscuousMode() {
  Owner().Info(fmt::format("Enabling promiscuous mode on {} interface {}", Type(), attrs_.Name));
  netlink::LinkByName(attrs_.Name);
  netlink::SetPromisc(attrs_.Name, true);
}

void Device::DisablePromiscuousMode() {
  Owner().Info(fmt::format("Disabling promiscuous mode on {} interface {}", Type(), attrs_.Name));
  netlink::LinkByName(attrs_.Name);
  netlink::SetPromisc(attrs_.Name, false);
}

void Device::SetMTU(const Ctx& ctx, int mtu) {
  Owner().Info(fmt::format("Setting MTU {} on {} interface {}", mtu, Type(), attrs_.Name));
  try {
    // A DPDK NIC's MTU is requested through the switch's mtu_request; a kernel NIC's is set
    // through netlink. Details.MTU changes only when the chosen path succeeds.
    if (IsDPDKEnabled()) {
      IfaceRow row = OvsInterface().front();
      row.SetMTURequest(mtu);
      ovs::SetInterface(ctx, row);
    } else {
      netlink::LinkByName(attrs_.Name);
      netlink::SetMTU(attrs_.Name, static_cast<uint32_t>(mtu));
    }
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to set MTU: {}", e);
  }
  Details.MTU = static_cast<uint32_t>(mtu);
}

// Bind returns the driver the function had before. If that was already the DPDK driver, the stored
// native driver is kept, so binding twice does not overwrite it with the DPDK driver.
void Device::EnableDPDK() {
  std::string previous = pci::dpdk::Bind(Details.DrvInfo.BusInfo, kDPDKDriver, PCIHost().sysfs);
  if (previous != kDPDKDriver) SetNativeDriver(previous);
}

// Rebinds to the stored native driver, then clears it.
void Device::DisableDPDK() {
  pci::dpdk::Bind(Details.DrvInfo.BusInfo, NativeDriver(), PCIHost().sysfs);
  UnsetNativeDriver();
}

void Device::UpdateVlans(const Ctx& ctx) {
  HandleErrorPackage(ctx, *this, [&] {
    Owner().Info(fmt::format("Updating vlans for {}-interface {}", Type(), attrs_.Name));
    ovs::SetPort(ctx, OvsPort(), {"tag", "trunks", "vlan_mode"});
  });
}

// VLAN 0 means the NIC itself: for a NIC named eth0, vid 0 gives eth0 and vid 100 gives eth0.100.
std::string Device::vlanLink(uint16_t vid) const {
  return vid == 0 ? attrs_.Name : fmt::format("{}.{}", attrs_.Name, vid);
}

void Device::AddVlan(uint16_t vid) {
  // The VLAN link is parented on attrs_.Index, so the index must already be loaded, for example by
  // Get.
  netlink::AddVlan(fmt::format("{}.{}", attrs_.Name, vid), static_cast<int>(attrs_.Index), vid);
}

void Device::DeleteVlan(uint16_t vid) {
  auto name = fmt::format("{}.{}", attrs_.Name, vid);
  netlink::LinkByName(name);
  netlink::DelLink(name);
}

void Device::EnableVlan(uint16_t vid) {
  Owner().Info(fmt::format("Enabling {} interface {}.{}", Type(), attrs_.Name, vid));
  auto name = fmt::format("{}.{}", attrs_.Name, vid);
  netlink::LinkByName(name);
  netlink::SetUp(name);
}

void Device::DisableVlan(uint16_t vid) {
  Owner().Info(fmt::format("Disabling {} interface {}.{}", Type(), attrs_.Name, vid));
  auto name = fmt::format("{}.{}", attrs_.Name, vid);
  netlink::LinkByName(name);
  netlink::SetDown(name);
}

// Lists kernel VLAN links whose parent index is this NIC; a failed listing yields an empty list
// rather than an error.
std::vector<DeviceVlan> Device::ListVlan() {
  Owner().Debug(fmt::format("Listing vlan on interface {}", attrs_.Name));
  std::vector<DeviceVlan> out;
  std::vector<netlink::Link> links;
  try {
    links = netlink::ListLinks();
  } catch (const errors::Error&) {
    return out;
  }
  for (const auto& l : links) {
    if (l.kind != "vlan" || l.link != static_cast<int>(attrs_.Index) || l.vlan_id < 0) continue;
    out.push_back(DeviceVlan{common::utils::NewUint12(static_cast<uint16_t>(l.vlan_id)), l.operstate});
  }
  return out;
}

// With replace set, every address on the link is removed first (the zero network passed is used
// only in the log), then addr is added.
void Device::SetIPAddress(const net::IPNet& addr, bool replace, uint16_t vid) {
  const auto name = vlanLink(vid);
  Owner().Info(fmt::format("Add IP address {} on interface {}", addr.String(), name));
  auto link = netlink::LinkByName(name);
  if (replace) {
    try {
      DeleteIPAddress(IPv4ZeroNet(), true, vid);
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to replace IP address: {}", e);
    }
  }
  netlink::AddrAdd(link.index, addr);
}

// With all set, addr is used only for the log and every listed address on the link is removed.
// Individual delete failures are ignored, but a failed listing throws.
void Device::DeleteIPAddress(const net::IPNet& addr, bool all, uint16_t vid) {
  const auto name = vlanLink(vid);
  Owner().Info(fmt::format("Delete IP address {} from interface {}", addr.String(), name));
  auto link = netlink::LinkByName(name);
  if (!all) {
    netlink::AddrDel(link.index, addr);
    return;
  }
  std::vector<net::IPNet> addrs;
  try {
    addrs = netlink::AddrListAll(link.index);
  } catch (const errors::Error&) {
    throw errors::New("failed to replace IP address");
  }
  for (const auto& a : addrs) {
    try {
      netlink::AddrDel(link.index, a);
    } catch (const errors::Error&) {
    }
  }
}

}  // namespace corvane::objects::interfaces
