/*
 * Manages interfaces that connect a libvirt domain to an OVS bridge. Each is backed by a kernel
 * tap, or in DPDK mode by a vhost-user client port with no tap. Get reads the interface row, then
 * the port row, then the tap, then the domain's XML definition. Create, Delete, Attach, Detach and
 * Update drive the tap, bridge and domain in Op-tagged steps, and the constructor's rollback uses
 * the create tag to remove a half-made interface. MTU changes are planned per interface before
 * anything is written. The list functions gather interfaces by type, domain or network and skip
 * any that cannot be read.
 */
#include <libxml/tree.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/tun.h"
#include "internal/objects/interfaces/vm.h"
#include "internal/objects/objects.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;
namespace lv = adapter::libvirt;

namespace {
// The attribute of the element's first child of that name.
std::optional<std::string> ChildAttr(const lv::Element& el, const char* child, const char* attr) {
  // Only direct children of the root are scanned, and the first element with the child name
  // decides the result. If that element lacks the attribute, the result is nullopt and later
  // siblings are not consulted. The libxml string is copied before it is freed.
  for (xmlNode* n = el.Root()->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST child) != 0) continue;
    xmlChar* v = xmlGetProp(n, BAD_CAST attr);
    if (v == nullptr) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
  }
  return std::nullopt;
}
}  // namespace

// Uses the same name derivation as the other kinds. Get compares against it to detect a port that
// belongs to another ID.
std::string NewLibvirtName(const uuid::UUID& id) { return nameForType("libvirt", id); }

Libvirt::Libvirt() {
  // Rolls back only InterfaceErrors tagged as create. It deletes with force and swallows any
  // delete error, so the original failure is the one that propagates.
  rollback_ = [this](const Ctx& ctx, const errors::Error& err) {
    if (dynamic_cast<const InterfaceError*>(&err) && static_cast<const InterfaceError&>(err).op() == Op::kCreate) {
      try {
        Delete(ctx, true);
      } catch (const errors::Error&) {
      }
    }
  };
}

// id_ may be nil, as GetLibvirtByName passes it, which turns off the name-collision check in Get.
// The interface's name is always taken from the tap.
std::shared_ptr<Libvirt> NewLibvirt(const Ctx&, std::shared_ptr<Tap> tap, const uuid::UUID& id) {
  auto v = std::make_shared<Libvirt>();
  v->id_ = id;
  v->tap_ = std::move(tap);
  v->name_ = v->tap_->GetName();
  v->tap_->SetMultiQueue(v->tap_->MultiQueue());  // keeps the mode's bits
  return v;
}

PortRow Libvirt::ovsPort() const {
  PortRow p;
  p.SetUUID(id_.String()).SetName(name_);
  std::map<std::string, std::string> ext{{"type", "libvirt"}};
  // The domain external ID is written only while a domain is set, and ListLibvirtByDomain matches
  // on it.
  if (domain_) ext["domain"] = domain_->ID().String();
  p.SetExternalIDs(ext);
  tap_->GetVlan().Apply(p);
  return p;
}

IfaceRow Libvirt::ovsInterface() const {
  // Without DPDK, the tap's own row is used. The DPDK row is keyed by the byte-flipped ID, the
  // same rule Tap::ovsInterface uses, so both modes key the row alike. A MAC is set only when some
  // byte is nonzero.
  if (!dpdk_) return tap_->ovsInterface();
  IfaceRow i;
  i.SetUUID(bytes::Flip(id_).String()).SetName(name_).SetType("dpdkvhostuserclient");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "libvirt"}});
  i.SetOptions(std::map<std::string, std::string>{{"vhost-server-path", GenVhostSocket()}});
  if (tap_->MTU() != 0) i.SetMTURequest(tap_->MTU());
  const auto& mac = tap_->Attrs().HardwareAddr.bytes();
  if (!mac.empty() && std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; })) {
    i.SetMAC(tap_->Attrs().HardwareAddr.String());
  }
  return i;
}

IfaceRow Libvirt::ovsInterfaceUpdateMTU() const {
  IfaceRow i;
  // The row is named by the tap's name rather than name_. The two match after NewLibvirt.
  i.SetUUID(bytes::Flip(id_).String()).SetName(tap_->GetName());
  if (tap_->MTU() != 0) i.SetMTURequest(tap_->MTU());
  return i;
}

// With may_exist, a successful Get means the interface already exists. A collision is tested
// first, so it is rethrown even if it also matches not-found. Only a plain not-found goes on to
// creation.
void Libvirt::Create(const Ctx& ctx, bool may_exist) {
  if (may_exist) {
    try {
      Get(ctx);
      // A port under the name this ID derives that belongs to another ID
      // is another VM's: never take it for this one.
      return;
    } catch (const errors::Error& e) {
      if (errors::Is(e, ErrNameCollision()) || !errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  guard(ctx, [&] {
    logger().Info("Creating interface");
    // In DPDK mode there is no kernel tap to create, so only the port is added.
    if (!dpdk_) Step(Op::kCreate, [&] { tap_->Create(ctx, may_exist); });
    // The port is added only when the tap's switch is an OVS bridge. Any other switch gets no port
    // here.
    if (auto* br = dynamic_cast<OvsBridge*>(tap_->Attrs().Switch.get())) {
      PortRow port = ovsPort();
      std::vector<IfaceRow> ifaces{ovsInterface()};
      Step(Op::kCreate, [&] { br->AddPort(ctx, self(), AddPortOption{may_exist}, port, ifaces); });
    }
  });
}

// The row type decides dpdk_. In DPDK mode, a MAC from the row is taken only when none is set
// locally, meaning empty or all zero. A MAC that does not parse returns early and skips the index,
// state and MTU fields. MTU falls back from the actual MTU to the requested one, then to 1500. For
// example, mtu 0 with a request of 9000 gives 9000.
void Libvirt::Parse(const Ctx&, const IfaceRow& row) {
  dpdk_ = row.GetType() == "dpdkvhostuserclient";
  auto& a = tap_->Attrs();
  if (dpdk_) {
    if (row.GetOptions()) {
      if (auto it = row.GetOptions()->find("vhost-server-path"); it != row.GetOptions()->end()) vhost_socket_ = it->second;
    }
    const auto& mac = a.HardwareAddr.bytes();
    if (row.GetMAC() && (mac.empty() || std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; }))) {
      auto parsed = net::ParseMAC(*row.GetMAC());
      if (!parsed) return;
      a.HardwareAddr = *parsed;
    }
  }
  if (row.GetIfindex()) a.Index = static_cast<uint32_t>(*row.GetIfindex());
  if (row.GetAdminState() && *row.GetAdminState() == "up") a.AdminLinkState = kAdminUp;
  if (row.GetLinkState() && *row.GetLinkState() == "up") a.LinkOperState = 6;
  if (row.GetMTU() && *row.GetMTU() > 0) {
    tap_->ApplyMTU(static_cast<uint16_t>(*row.GetMTU()));
  } else if (row.GetMTURequest() && *row.GetMTURequest() > 0) {
    tap_->ApplyMTU(static_cast<uint16_t>(*row.GetMTURequest()));
  } else {
    tap_->ApplyMTU(1500);
  }
}

void Libvirt::Parse(const Ctx& ctx, const PortRow& row) {
  id_ = uuid::UUID::Parse(row.GetUUID());
  if (row.GetExternalIDs()) {
    // domain_ is replaced only when the domain key is present. A row without it keeps any domain
    // set earlier.
    if (auto it = row.GetExternalIDs()->find("domain"); it != row.GetExternalIDs()->end()) {
      domain_ = lv::NewDomain(uuid::UUID::Parse(it->second));
    }
  }
  tap_->Parse(ctx, row);
}

void Libvirt::Get(const Ctx& ctx) {
  // asked is saved because Parse overwrites id_ with the stored port's ID. The interface row is
  // read first because it decides dpdk_, which the tap step depends on.
  const uuid::UUID asked = id_;
  if (!tap_) tap_ = NewTapWithName(ctx, name_);
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    IfaceRow iface;
    iface.SetName(name_);
    Step(Op::kGet, [&] {
      ovs::GetInterface(ctx, iface);
      Parse(ctx, iface);
    });
    PortRow port;
    port.SetName(name_);
    Step(Op::kGet, [&] {
      ovs::GetPort(ctx, port);
      Parse(ctx, port);
    });
    if (!dpdk_) Step(Op::kGet, [&] { tap_->Get(ctx); });
    // The link state defaults to down. It stays down when there is no domain, the domain is gone,
    // or the definition lacks this interface, and each of these cases returns without an error.
    nic_.linkState = lv::String(lv::LinkState::kDown);
    if (!domain_) return;
    lv::DomainPtr d;
    try {
      d = domain_->Resolve(ctx);
    } catch (const errors::Error& e) {
      if (errors::Is(e, lv::errors::ErrDomainNotFound())) return;
      Fail(Op::kGet, e);
    }
    // Holds a reference, so the domain resolved above is freed on every exit from here, including
    // the ones through Fail.
    struct Release {
      lv::DomainPtr& d;
      ~Release() {
        if (d) d->Free();
      }
    } release{d};
    Step(Op::kGet, [&] { domain_->Update(ctx); });
    std::optional<lv::Element> el;
    try {
      el = d->GetInterface(name_);
    } catch (const errors::Error& e) {
      if (errors::Is(e, lv::errors::ErrInterfaceNotFound())) return;
      Fail(Op::kGet, e);
    }
    // An empty state attribute keeps the down default. A size that is not numeric parses to 0
    // through strtoul.
    if (auto state = ChildAttr(*el, "link", "state"); state && !state->empty()) nic_.linkState = *state;
    if (auto size = ChildAttr(*el, "mtu", "size")) {
      nic_.mtu = static_cast<uint16_t>(std::strtoul(size->c_str(), nullptr, 10));
    }
    if (auto model = ChildAttr(*el, "model", "type")) nic_.model = lv::ModelFromString(*model);
  });
  // The derived name of another identifier is not this interface.
  if (asked != uuid::UUID() && name_ == NewLibvirtName(asked) && id_ != asked) {
    throw errors::Errorf("create inteface: {}: port {} belongs to {}", ErrNameCollision(), name_, id_.String());
  }
}

// The bridge port is removed before the tap device is deleted. With force, the tap's own delete
// decides how failures are handled.
void Libvirt::Delete(const Ctx& ctx, bool force) {
  guard(ctx, [&] {
    logger().Info("Deleting interface");
    if (auto* br = dynamic_cast<OvsBridge*>(tap_->Attrs().Switch.get())) {
      PortRow port = ovsPort();
      std::vector<IfaceRow> ifaces{ovsInterface()};
      Step(Op::kDelete, [&] { br->DelPort(ctx, tap_, port, ifaces); });
    }
    if (!dpdk_) Step(Op::kDelete, [&] { tap_->Delete(ctx, force); });
  });
}

// The network ID comes from the external IDs of the bridge that holds the port. A missing key and
// a value that does not parse give distinct errors.
uuid::UUID Libvirt::ResolveNetwork(const Ctx& ctx) {
  PortRow port;
  port.SetName(name_);
  auto bridge = ovs::PortToBridge(ctx, port);
  const auto& ext = bridge.GetExternalIDs();
  if (!ext || !ext->count("network")) throw errors::New("models bridge does not contain network information");
  try {
    return uuid::UUID::Parse(ext->at("network"));
  } catch (const errors::Error&) {
    throw errors::New("failed parse network uuid");
  }
}

std::shared_ptr<Libvirt> GetLibvirtByName(const Ctx& ctx, const std::string& name) {
  auto v = NewLibvirt(ctx, NewTapWithName(ctx, name), uuid::UUID());
  v->Get(ctx);
  return v;
}

// Errors from reading the port are wrapped as a get error, and a returned row with another UUID
// counts as not found. The tap is built from the stored port name.
std::shared_ptr<Libvirt> GetLibvirtByID(const Ctx& ctx, const uuid::UUID& id) {
  PortRow port;
  port.SetUUID(id.String());
  try {
    ovs::GetPort(ctx, port);
  } catch (const errors::Error& e) {
    throw MakeInterfaceError(Op::kGet, e);
  }
  if (port.GetUUID() != id.String()) throw MakeInterfaceError(Op::kGet, ErrObjectNotFound());
  auto v = NewLibvirt(ctx, NewTapWithName(ctx, port.GetName()), id);
  v->Get(ctx);
  return v;
}

// Only domain state value 5 allows a definition change. Every other state blocks it.
bool DomainStateAllowsDefinitionChange(int state) { return state == 5; }

// Null entries are skipped. applyHypervisor is false when there is no domain, the domain is not
// found, or the interface is absent from the definition. When the interface is present, the domain
// state either allows the change, giving true, or throws before anything is changed. Other errors
// propagate.
std::vector<libvirtMTUUpdatePlan> planLibvirtInterfacesMTUUpdate(const Ctx& ctx,
                                                                 const std::vector<std::shared_ptr<Libvirt>>& ifaces) {
  std::vector<libvirtMTUUpdatePlan> plan;
  for (const auto& i : ifaces) {
    if (!i) continue;
    if (!i->HasDomain()) {
      plan.push_back({i, false});
      continue;
    }
    lv::DomainPtr d;
    try {
      d = i->Domain()->Resolve(ctx);
    } catch (const errors::Error& e) {
      if (errors::Is(e, lv::errors::ErrDomainNotFound())) {
        plan.push_back({i, false});
        continue;
      }
      throw;
    }
    struct Release {
      lv::DomainPtr& d;
      ~Release() { d->Free(); }
    } release{d};
    try {
      d->GetInterface(i->GetName());
    } catch (const errors::Error& e) {
      if (errors::Is(e, lv::errors::ErrInterfaceNotFound())) {
        plan.push_back({i, false});
        continue;
      }
      throw;
    }
    if (!DomainStateAllowsDefinitionChange(d->GetState())) {
      throw errors::Errorf("changing MTU is not supported: interface {} is attached to active VM {}", i->GetName(),
                           i->Domain()->ID().String());
    }
    plan.push_back({i, true});
  }
  return plan;
}

// Runs the same planning and discards the plan, so validation throws exactly where an update
// would, before any change is made.
void ValidateLibvirtInterfacesMTUChange(const Ctx& ctx, const std::vector<std::shared_ptr<Libvirt>>& ifaces) {
  (void)planLibvirtInterfacesMTUUpdate(ctx, ifaces);
}

// Each step sets the local MTU, then rewrites the definition's mtu element for steps flagged for
// the hypervisor. Switch rows are written in one batch at the end, so a throw partway through
// leaves earlier definition changes in place but writes no rows.
void UpdateLibvirtInterfacesMTU(const Ctx& ctx, uint16_t mtu, const std::vector<std::shared_ptr<Libvirt>>& ifaces) {
  if (ifaces.empty()) return;
  auto plan = planLibvirtInterfacesMTUUpdate(ctx, ifaces);
  std::vector<IfaceRow> rows;
  for (auto& step : plan) {
    step.iface->SetMTU(mtu);
    if (step.applyHypervisor) {
      try {
        auto d = step.iface->Domain()->Resolve(ctx);
        struct Release {
          lv::DomainPtr& d;
          ~Release() { d->Free(); }
        } release{d};
        auto el = d->GetInterface(step.iface->GetName());
        auto size = lv::Element::Make("mtu");
        size.SetAttr("size", std::to_string(mtu));
        el.SetChild(size);
        d->UpdateInterface(el);
      } catch (const errors::Error& e) {
        throw MakeInterfaceError(Op::kUpdate, e);
      }
    }
    // The tap backing's row has the tap's own identifier: name the row
    // by the identifier it is stored under, which the write goes by.
    IfaceRow row = step.iface->ovsInterfaceUpdateMTU();
    IfaceRow stored;
    stored.SetUUID(row.GetUUID()).SetName(row.GetName());
    // The lookup fills stored with the row's actual UUID. If the lookup fails, it throws before
    // the batch write.
    ovs::GetInterface(ctx, stored);
    row.SetUUID(stored.GetUUID());
    rows.push_back(row);
  }
  if (!rows.empty()) ovs::SetInterfacesMTU(ctx, rows);
}

}  // namespace corvane::objects::interfaces

// ---- the domain side ----

namespace corvane::objects::interfaces {

namespace {

// Escapes the five XML special characters so that values placed inside quoted attributes cannot
// break the markup.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Frees a resolved domain on every way out.
struct Release {
  // Held by reference, so a DomainPtr assigned after the Release is built, as in Update, is still
  // freed. A null pointer is skipped.
  lv::DomainPtr& d;
  ~Release() {
    if (d) d->Free();
  }
};

// Sets the attribute on the first child of that name. If there is none, it appends a new child
// carrying the attribute.
void SetChildAttr(lv::Element& el, const char* child, const char* attr, const std::string& value) {
  for (xmlNode* n = el.Root()->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST child) != 0) continue;
    xmlSetProp(n, BAD_CAST attr, BAD_CAST value.c_str());
    return;
  }
  auto made = lv::Element::Make(child);
  made.SetAttr(attr, value);
  el.SetChild(made);
}

}  // namespace

// Builds a vhostuser definition with a server-mode socket for DPDK, and an ethernet one with
// managed='no' otherwise. Driver queues are added only when nonzero and the link state only when
// known. The MTU is always written from the tap, even 0.
lv::Element Libvirt::xmlDomainInterface() const {
  const auto& mac = tap_->Attrs().HardwareAddr;
  std::string xml = dpdk_ ? "<interface type='vhostuser'>" : "<interface type='ethernet'>";
  xml += "<mac address='" + xmlEscaped(mac.empty() ? std::string() : mac.String()) + "'/>";
  if (dpdk_) {
    xml += "<source type='unix' path='" + xmlEscaped(GenVhostSocket()) + "' mode='server'/>";
    xml += "<target dev='" + xmlEscaped(name_) + "'/>";
  } else {
    xml += "<target dev='" + xmlEscaped(tap_->GetName()) + "' managed='no'/>";
  }
  if (nic_.model) {
    if (auto model = nic_.model->Xml()) xml += model->String();
    if (auto driver = nic_.model->Driver()) {
      if (nic_.driverQueues && *nic_.driverQueues != 0) driver->SetAttr("queues", std::to_string(*nic_.driverQueues));
      xml += driver->String();
    }
  }
  if (nic_.linkState) xml += "<link state='" + xmlEscaped(*nic_.linkState) + "'/>";
  xml += "<mtu size='" + std::to_string(tap_->MTU()) + "'/>";
  xml += "<rom enabled='no'/></interface>";
  return lv::Element::Parse(xml);
}

// Adds the QoS row IDs to the port row, so Update's port write can set the qos and qos_ingress
// columns.
PortRow Libvirt::ovsPortUpdate() const {
  PortRow p = ovsPort();
  if (auto q = tap_->QoSEgress()) p.SetQOS(q->QoSID().String());
  if (auto q = tap_->QoSIngress()) p.SetQOSIngress(q->QoSID().String());
  return p;
}

// The ingress policing rate and burst are the QoS CIR and CBS divided by 1000 with truncation. For
// example, a CIR of 5,000,000 gives 5000, and 1999 gives 1.
IfaceRow Libvirt::ovsInterfaceUpdate() const {
  IfaceRow i = ovsInterface();
  if (auto q = tap_->QoSIngress()) {
    i.SetIngressPolicingRate(static_cast<int64_t>(q->CIR() / 1000));
    i.SetIngressPolicingBurst(static_cast<int64_t>(q->CBS() / 1000));
  }
  return i;
}

void Libvirt::AttachWithFlags(const Ctx& ctx, LibvirtInterfaceAttachDetachFlags flags) {
  // Zero flags means both the port and the hypervisor.
  if (flags == 0) flags = LibvirtAttachDetachPort | LibvirtAttachDetachHypervisor;
  guard(ctx, [&] {
    if (flags & LibvirtAttachDetachHypervisor) {
      if (!domain_) Fail(Op::kAttach, errors::New("interface has no domain to attach to"));
      lv::DomainPtr d = Step(Op::kAttach, [&] { return domain_->Resolve(ctx); });
      Release release{d};
      Step(Op::kAttach, [&] { domain_->Update(ctx); });
      logger().Info("Attaching interface to the domain",
                    {{"domain_uuid", domain_->ID().String()}, {"domain_name", domain_->Name().value_or("")}});
      // With multiqueue on, driver queues are capped at the domain's maximum vCPUs. An unset or
      // zero value also takes that count, so 8 queues with 4 vCPUs become 4.
      if (tap_->MultiQueue()) {
        const auto vcpus = static_cast<uint16_t>(Step(Op::kAttach, [&] { return d->GetMaxVcpus(); }));
        if (!nic_.driverQueues || *nic_.driverQueues == 0 || *nic_.driverQueues > vcpus) nic_.driverQueues = vcpus;
      }
      Step(Op::kAttach, [&] { d->AttachInterface(xmlDomainInterface()); });
    }
    // The port row is rewritten after the domain attach, so it then carries the domain external
    // ID.
    if (flags & LibvirtAttachDetachPort) Step(Op::kAttach, [&] { ovs::SetPort(ctx, ovsPort()); });
  });
}

void Libvirt::DetachWithFlags(const Ctx& ctx, LibvirtInterfaceAttachDetachFlags flags) {
  if (flags == 0) flags = LibvirtAttachDetachPort | LibvirtAttachDetachHypervisor;
  guard(ctx, [&] {
    if (flags & LibvirtAttachDetachHypervisor) {
      if (!domain_) Fail(Op::kDetach, errors::New("interface has no domain to detach from"));
      lv::DomainPtr d = Step(Op::kDetach, [&] { return domain_->Resolve(ctx); });
      Release release{d};
      Step(Op::kDetach, [&] { domain_->Update(ctx); });
      logger().Info("Detaching interface from domain",
                    {{"domain_uuid", domain_->ID().String()}, {"domain_name", domain_->Name().value_or("")}});
      Step(Op::kDetach, [&] { d->DetachInterface(xmlDomainInterface()); });
    }
    // domain_ is cleared whatever the flags are, so the port row written next no longer carries
    // the domain key.
    domain_.reset();
    if (flags & LibvirtAttachDetachPort) Step(Op::kDetach, [&] { ovs::SetPort(ctx, ovsPort()); });
  });
}

// The definition edits are prepared first but applied last, after the MAC, port and interface
// writes. A failure before that point leaves the domain definition untouched. MAC changes go
// through the interface row in DPDK mode and through the tap otherwise.
void Libvirt::Update(const Ctx& ctx, const LibvirtUpdateOptions& options) {
  guard(ctx, [&] {
    logger().Info("Updating interface");
    lv::DomainPtr d;
    // Built before d is assigned. It takes a reference, so whatever d holds at exit is freed.
    Release release{d};
    std::optional<lv::Element> el;
    if (options.Hypervisor) {
      if (!domain_) throw errors::New("interface is not attached to domain");
      d = Step(Op::kUpdate, [&] { return domain_->Resolve(ctx); });
      Step(Op::kUpdate, [&] { domain_->Update(ctx); });
      el = Step(Op::kUpdate, [&] { return d->GetInterface(name_); });
      if (el->Root() == nullptr) Fail(Op::kUpdate, errors::New("interface definition not found in domain"));
      if (options.MAC) SetChildAttr(*el, "mac", "address", tap_->Attrs().HardwareAddr.String());
      if (options.MTU) {
        auto size = lv::Element::Make("mtu");
        size.SetAttr("size", std::to_string(tap_->MTU()));
        el->SetChild(size);
      }
    }
    if (options.MAC) {
      if (dpdk_) {
        Step(Op::kUpdate, [&] { ovs::SetInterface(ctx, ovsInterface()); });
      } else {
        Step(Op::kUpdate, [&] { tap_->UpdateMac(ctx); });
      }
    }
    if (options.Port) {
      Step(Op::kUpdate, [&] {
        ovs::SetPort(ctx, ovsPortUpdate(), {"tag", "trunks", "vlan_mode", "qos", "qos_ingress"});
      });
    }
    if (options.Interface) Step(Op::kUpdate, [&] { ovs::SetInterface(ctx, ovsInterfaceUpdate()); });
    if (options.Hypervisor) Step(Op::kUpdate, [&] { d->UpdateInterface(*el); });
  });
}

void Libvirt::Enable(const Ctx& ctx) {
  logger().Info("Enabling interface");
  // An interface with no domain is a no-op here, not an error.
  if (!domain_) return;
  domain_->EnableInterface(ctx, tap_->GetName());
}

void Libvirt::Disable(const Ctx& ctx) {
  logger().Info("Disabling interface");
  if (!domain_) return;
  domain_->DisableInterface(ctx, tap_->GetName());
}

}  // namespace corvane::objects::interfaces

// ---- lookups ----

namespace corvane::objects::interfaces {

namespace {
// Swallows an errors::Error from a single read so that the list continues with the remaining
// interfaces.
template <typename Fn>
void addRead(std::vector<std::shared_ptr<Libvirt>>& out, Fn&& read) {
  try {
    out.push_back(read());
  } catch (const errors::Error&) {
    // An interface that cannot be read is left out of a list.
  }
}
}  // namespace

// Every port tagged as libvirt is read by its stored ID, which keeps the collision check active.
std::vector<std::shared_ptr<Libvirt>> ListLibvirt(const Ctx& ctx) {
  PortRow pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", "libvirt"}});
  std::vector<std::shared_ptr<Libvirt>> out;
  for (const auto& row : ovs::FindPort(ctx, pattern)) {
    addRead(out, [&] { return GetLibvirtByID(ctx, uuid::UUID::Parse(row.GetUUID())); });
  }
  return out;
}

std::vector<std::shared_ptr<Libvirt>> ListLibvirtByDomain(const Ctx& ctx, const lv::DomainRef& domain) {
  uuid::UUID id = domain.ID();
  // A nil domain ID is resolved through libvirt to get the domain's UUID. A port-not-found result
  // gives an empty list.
  if (id.IsNil()) {
    lv::DomainPtr d = domain.Resolve(ctx);
    Release release{d};
    id = d->GetUUID();
  }
  PortRow pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", "libvirt"}, {"domain", id.String()}});
  std::vector<PortRow> rows;
  try {
    rows = ovs::FindPort(ctx, pattern);
  } catch (const errors::Error& e) {
    if (errors::Is(e, ovs::errors::ErrPortNotFound())) return {};
    throw;
  }
  std::vector<std::shared_ptr<Libvirt>> out;
  for (const auto& row : rows) addRead(out, [&] { return GetLibvirtByName(ctx, row.GetName()); });
  return out;
}

// Bridge-not-found is reported as the network not being found. Ports that fail to read or are not
// tagged libvirt are skipped.
std::vector<std::shared_ptr<Libvirt>> ListLibvirtByNetworkID(const Ctx& ctx, const uuid::UUID& network) {
  ovs::Bridge pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"network", network.String()}});
  std::vector<ovs::Bridge> bridges;
  try {
    bridges = ovs::FindBridge(ctx, pattern);
  } catch (const errors::Error& e) {
    if (errors::Is(e, ovs::errors::ErrBridgeNotFound())) throw errors::Errorf("network {}", ErrObjectNotFound());
    throw;
  }
  std::vector<std::shared_ptr<Libvirt>> out;
  for (const auto& bridge : bridges) {
    if (!bridge.GetPorts()) continue;
    for (const auto& port_id : *bridge.GetPorts()) {
      PortRow port;
      port.SetUUID(port_id);
      try {
        ovs::GetPort(ctx, port);
      } catch (const errors::Error&) {
        continue;
      }
      const auto& ids = port.GetExternalIDs();
      if (!ids || !ids->contains("type") || ids->at("type") != "libvirt") continue;
      addRead(out, [&] { return GetLibvirtByID(ctx, uuid::UUID::Parse(port_id)); });
    }
  }
  return out;
}

}  // namespace corvane::objects::interfaces
