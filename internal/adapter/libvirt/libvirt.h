// What the engine sees of the host's virtual machines ("domains"): the
// Domain and Client interfaces, references by UUID or name (DomainRef), the
// process-wide client slot, the NIC model table and link states.
//
// The client that talks to libvirt and to the definition files of transient
// domains lives in internal/adapter/libvirt/client; the engine's libvirt
// application installs it at start and removes it at stop. Until then every
// resolution fails with ErrClientNotInitialized.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/libvirt/errors/errors.h"
#include "internal/adapter/libvirt/xml.h"
#include "pkg/context/context.h"
#include "pkg/uuid/uuid.h"

namespace corvane::adapter::libvirt {

using DomainPredicate = std::function<bool(const DomainXML&)>;

// One resolved domain; the caller calls Free exactly once when done (the
// destructor frees a domain that was not, and reports nothing).
class Domain {
 public:
  virtual ~Domain() = default;
  virtual void AttachInterface(const Element& iface) = 0;
  virtual void DetachInterface(const Element& iface) = 0;
  virtual void DisableInterface(const Element& iface) = 0;
  virtual void EnableInterface(const Element& iface) = 0;
  virtual void Free() = 0;
  // Throws ErrInterfaceNotFound when no NIC has that target device.
  virtual Element GetInterface(const std::string& name) = 0;
  virtual unsigned GetMaxVcpus() = 0;
  virtual std::string GetName() = 0;
  virtual int GetState() = 0;  // libvirt's numbers: 1 running, 5 shut off
  virtual uuid::UUID GetUUID() = 0;
  virtual void UpdateInterface(const Element& iface) = 0;
};

using DomainPtr = std::unique_ptr<Domain>;

class Client {
 public:
  virtual ~Client() = default;
  virtual std::vector<DomainPtr> FindDomains(const context::Context& ctx, const DomainPredicate& predicate) = 0;
  virtual std::vector<DomainPtr> ListDomains(const context::Context& ctx) = 0;
  virtual void Lock() = 0;
  virtual DomainPtr ResolveDomain(const context::Context& ctx, const DomainXML* description) = 0;
  virtual void Unlock() = 0;
};

// Installs a client (an empty one empties the slot); ErrClientAlreadyExists
// when one is installed.
void SetClient(std::shared_ptr<Client> client);
std::shared_ptr<Client> GetClient(const context::Context& ctx);
// Every domain, libvirt's and the definition files', that the predicate
// accepts, under the client's lock.
std::vector<DomainPtr> FindDomains(const context::Context& ctx, const DomainPredicate& predicate);

class DomainRef {
 public:
  DomainRef() = default;
  const uuid::UUID& ID() const { return id_; }
  void SetID(const uuid::UUID& id) { id_ = id; }
  bool HasID() const { return !id_.IsNil(); }
  const std::optional<std::string>& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  bool HasName() const { return name_.has_value(); }

  DomainPtr Resolve(const context::Context& ctx) const;
  // Refreshes UUID and name from the domain it resolves to.
  void Update(const context::Context& ctx);
  void EnableInterface(const context::Context& ctx, const std::string& name) const;
  void DisableInterface(const context::Context& ctx, const std::string& name) const;

 private:
  uuid::UUID id_;
  std::optional<std::string> name_;
};

DomainRef NewDomain(const uuid::UUID& id);

class Model {
 public:
  constexpr Model(uint8_t code = 0) : code_(code) {}  // NOLINT: a code is a model
  uint8_t Code() const { return code_; }
  std::string String() const;
  bool IsUnknown() const { return code_ == 0; }
  std::optional<Element> Xml() const;
  bool SupportMultiQueue() const { return code_ == 24; }
  std::optional<Element> Driver() const;
  friend bool operator==(Model, Model) = default;

 private:
  uint8_t code_;
};

Model ModelFromString(const std::string& name);

enum class LinkState : uint8_t { kDown = 0, kUp = 1 };
std::string String(LinkState s);

}  // namespace corvane::adapter::libvirt
