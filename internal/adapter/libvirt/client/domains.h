// The three shapes of a resolved domain (see client.h). Internal to the
// client package.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/adapter/libvirt/client/client.h"

namespace corvane::adapter::libvirt::client {

// A domain described only by a definition file: it holds the parsed description, the file's path
// and its descriptor, and answers name and state without a libvirt handle.
class transientDomain : public Domain {
 public:
  // `fd`: the file, open read-only, owned from here on.
  transientDomain(DomainXML description, std::string path, int fd)
      : desc_(std::move(description)), path_(std::move(path)), fd_(fd) {}
  ~transientDomain() override;

  void AttachInterface(const Element& iface) override;
  void DetachInterface(const Element& iface) override;
  void DisableInterface(const Element& iface) override { setLink(iface, "down"); }
  void EnableInterface(const Element& iface) override { setLink(iface, "up"); }
  void Free() override;
  Element GetInterface(const std::string& name) override;
  unsigned GetMaxVcpus() override;
  std::string GetName() override { return desc_.Name(); }
  // Reported as 5, shut off in libvirt's numbering, whatever the description says.
  int GetState() override { return 5; }
  uuid::UUID GetUUID() override;
  void UpdateInterface(const Element& iface) override;

  // Enable and Disable differ only in the word they pass here, "up" or "down".
  void setLink(const Element& iface, const char* word);
  const DomainXML& Description() const { return desc_; }
  const std::string& Path() const { return path_; }

 private:
  // Applies `edit` to the file's current content and replaces the file.
  void change(const std::function<void(DomainXML&)>& edit);
  void save(const DomainXML& description);

  DomainXML desc_;
  std::string path_;
  int fd_;
};

// A domain reached through the libvirt handle given to the constructor.
class persistentDomain : public Domain {
 public:
  explicit persistentDomain(virDomainPtr handle) : handle_(handle) {}
  ~persistentDomain() override;

  void AttachInterface(const Element& iface) override;
  void DetachInterface(const Element& iface) override;
  void DisableInterface(const Element& iface) override { setLink(iface, "down"); }
  void EnableInterface(const Element& iface) override { setLink(iface, "up"); }
  void Free() override;
  Element GetInterface(const std::string& name) override;
  unsigned GetMaxVcpus() override;
  std::string GetName() override;
  int GetState() override;
  uuid::UUID GetUUID() override;
  void UpdateInterface(const Element& iface) override;

 protected:
  void setLink(const Element& iface, const char* word);
  unsigned flags();
  DomainXML description();
  // Protected so that activeTransientDomain works on the same handle.
  virDomainPtr handle_;
};

// A domain with a libvirt handle and possibly a definition file. Name, state and UUID come from
// the inherited handle-based methods, since only the interface, VCPU and Free methods are
// overridden here.
class activeTransientDomain : public persistentDomain {
 public:
  activeTransientDomain(virDomainPtr handle, std::unique_ptr<transientDomain> file)
      : persistentDomain(handle), transient_(std::move(file)) {}
  ~activeTransientDomain() override;

  void AttachInterface(const Element& iface) override;
  void DetachInterface(const Element& iface) override;
  // Redeclared because setLink is not virtual: the inherited Enable and Disable would call
  // persistentDomain::setLink, not the one below.
  void DisableInterface(const Element& iface) override { setLink(iface, "down"); }
  void EnableInterface(const Element& iface) override { setLink(iface, "up"); }
  void Free() override;
  Element GetInterface(const std::string& name) override;
  unsigned GetMaxVcpus() override;
  void UpdateInterface(const Element& iface) override;
  // False when the constructor was given an empty file pointer.
  bool HasFile() const { return transient_ != nullptr; }

 private:
  void setLink(const Element& iface, const char* word);
  std::unique_ptr<transientDomain> transient_;
};

}  // namespace corvane::adapter::libvirt::client
