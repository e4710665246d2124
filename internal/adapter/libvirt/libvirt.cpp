/*
 * Keeps the process-wide client slot behind a mutex and routes each DomainRef operation through
 * it. Each operation fetches the client, holds its lock while resolving, then acts on the domain
 * and frees it at scope end. NIC models are codes that index one name table.
 */
#include "internal/adapter/libvirt/libvirt.h"

#include <array>
#include <map>
#include <mutex>

namespace corvane::adapter::libvirt {

using errors::ErrClientAlreadyExists;
using errors::ErrClientNotInitialized;

namespace {

// The slot is filled and emptied by the libvirt application while requests
// may read it; the lock makes that safe without ordering anything else.
std::mutex& SlotMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Client>& Slot() {
  static std::shared_ptr<Client> c;  // guarded by SlotMutex()
  return c;
}

// The index is the model code: 0 is the hypervisor default, 24 is virtio, and the empty string at
// 19 is a code with no name.
constexpr std::array<const char*, 28> kModelNames = {
    "hypervisor-default", "e1000",    "e1000-82544gc", "e1000-82545em", "e1000e",   "i82550",     "i82551",
    "i82557a",            "i82557b",  "i82557c",       "i82558a",       "i82558b",  "i82559a",    "i82559b",
    "i82559c",            "i82559er", "i82562",        "i82801",        "igb",      "",           "ne2k_pci",
    "pcnet",              "rtl8139",  "tulip",         "virtio",        "virtio-non-transitional",
    "virtio-transitional", "vmxnet3"};

const std::map<std::string, uint8_t>& ModelCodes() {
  static const std::map<std::string, uint8_t> m = [] {
    std::map<std::string, uint8_t> r;
    for (size_t i = 0; i < kModelNames.size(); ++i) {
      // The empty entry is skipped, so "" looks up nothing and ModelFromString("") falls back to
      // code 0.
      if (*kModelNames[i]) r[kModelNames[i]] = uint8_t(i);
    }
    return r;
  }();
  return m;
}

// Frees the domain when the scope ends; Free's own result is not reported.
struct FreeOnExit {
  Domain* d;
  ~FreeOnExit() {
    try {
      d->Free();
    } catch (...) {
    }
  }
};

}  // namespace

void SetClient(std::shared_ptr<Client> client) {
  std::lock_guard lock(SlotMutex());
  // Replacing one client with another is refused, while installing into an empty slot or emptying
  // a full one is allowed.
  if (Slot() && client) throw ErrClientAlreadyExists();
  Slot() = std::move(client);
}

std::shared_ptr<Client> GetClient(const context::Context&) {
  std::lock_guard lock(SlotMutex());
  if (!Slot()) throw ErrClientNotInitialized();
  return Slot();
}

std::vector<DomainPtr> FindDomains(const context::Context& ctx, const DomainPredicate& predicate) {
  auto c = GetClient(ctx);
  c->Lock();
  // The client's own lock is released by this guard's destructor even when FindDomains throws.
  struct Unlock {
    Client* c;
    ~Unlock() { c->Unlock(); }
  } unlock{c.get()};
  return c->FindDomains(ctx, predicate);
}

DomainRef NewDomain(const uuid::UUID& id) {
  DomainRef r;
  r.SetID(id);
  return r;
}

DomainPtr DomainRef::Resolve(const context::Context& ctx) const {
  // An identity-only description: without an ID the uuid element is left out, and the name goes in
  // only when set.
  DomainXML description = DomainXML::Identity(HasID() ? id_.String() : "", name_);
  auto c = GetClient(ctx);
  c->Lock();
  struct Unlock {
    Client* c;
    ~Unlock() { c->Unlock(); }
  } unlock{c.get()};
  return c->ResolveDomain(ctx, &description);
}

void DomainRef::Update(const context::Context& ctx) {
  DomainPtr d = Resolve(ctx);
  // Frees only after the UUID and name are read; the guard still frees when a getter throws.
  FreeOnExit free{d.get()};
  id_ = d->GetUUID();
  name_ = d->GetName();
}

void DomainRef::EnableInterface(const context::Context& ctx, const std::string& name) const {
  DomainPtr d = Resolve(ctx);
  FreeOnExit free{d.get()};
  d->EnableInterface(d->GetInterface(name));
}

void DomainRef::DisableInterface(const context::Context& ctx, const std::string& name) const {
  DomainPtr d = Resolve(ctx);
  FreeOnExit free{d.get()};
  d->DisableInterface(d->GetInterface(name));
}

// Codes past the table, such as 28, give an empty name instead of reading out of bounds.
std::string Model::String() const { return code_ < kModelNames.size() ? kModelNames[code_] : ""; }

std::optional<Element> Model::Xml() const {
  if (code_ == 0) return std::nullopt;
  Element e = Element::Make("model");
  e.SetAttr("type", String());
  return e;
}

std::optional<Element> Model::Driver() const {
  // Only virtio (24) gets a vhost driver element; SupportMultiQueue tests the same code.
  if (code_ != 24) return std::nullopt;
  Element e = Element::Make("driver");
  e.SetAttr("name", "vhost");
  return e;
}

Model ModelFromString(const std::string& name) {
  auto it = ModelCodes().find(name);
  return it == ModelCodes().end() ? Model(0) : Model(it->second);
}

std::string String(LinkState s) { return s == LinkState::kUp ? "up" : "down"; }

}  // namespace corvane::adapter::libvirt
