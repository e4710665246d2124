// The libvirt client: finds domains in libvirt (one connection per lookup
// or listing) and in the definition files of transient domains, and gives
// each the shape that decides how a NIC change is applied: persistent
// (libvirt, live and stored configuration), active transient (live through
// libvirt, then its definition file) or transient (the file only).
//
// New installs the one client into the slot of internal/adapter/libvirt;
// Del removes it after the resolution in progress has finished.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/adapter/libvirt/libvirt.h"
#include "pkg/errors/error.h"

typedef struct _virConnect* virConnectPtr;
typedef struct _virDomain* virDomainPtr;

namespace corvane::adapter::libvirt::client {

inline constexpr const char* kDefaultSocket = "qemu:///system";
inline constexpr const char* kDefaultModel = "virtio";
inline constexpr const char* kDefaultDir = "/etc/libvirt/qemu";
inline constexpr const char* kDefaultExtension = "xml";
inline constexpr const char* DefaultLibvirtDomainDirectory = "/var/lib/kesto-zelvor/node/domains/";

// A libvirt failure with libvirt's code (42: no such domain) and message.
class LibvirtError : public corvane::errors::Error {
 public:
  LibvirtError(int code, std::string message) : corvane::errors::Error(std::move(message)), code_(code) {}
  int Code() const { return code_; }
  CORVANE_ERROR_CLONEABLE(LibvirtError)

 private:
  int code_;
};

class Options {
 public:
  Options& SetSocket(std::string s) { socket = std::move(s); return *this; }
  Options& SetModel(std::string m) { model = std::move(m); return *this; }
  Options& AddDir(std::string d) { dir.push_back(std::move(d)); return *this; }
  Options& SetExtension(std::string e) { extension = std::move(e); return *this; }

  std::string socket;
  std::string model;
  std::vector<std::string> dir;
  std::string extension;
};

class Client : public libvirt::Client {
 public:
  explicit Client(Options opts) : opts_(std::move(opts)) {}

  std::string Socket() const { return opts_.socket.empty() ? kDefaultSocket : opts_.socket; }
  std::string Model() const { return opts_.model.empty() ? kDefaultModel : opts_.model; }
  std::vector<std::string> Dir() const {
    return opts_.dir.empty() ? std::vector<std::string>{kDefaultDir} : opts_.dir;
  }
  std::string Extension() const { return opts_.extension.empty() ? kDefaultExtension : opts_.extension; }

  // One connection to Socket(); closed when the returned handle goes.
  std::shared_ptr<std::remove_pointer_t<virConnectPtr>> NewConnect() const;
  // Returns once a running resolution or search has ended.
  void Close();

  std::vector<DomainPtr> FindDomains(const context::Context& ctx, const DomainPredicate& predicate) override;
  std::vector<DomainPtr> ListDomains(const context::Context& ctx) override;
  void Lock() override { mu_.lock(); }
  DomainPtr ResolveDomain(const context::Context& ctx, const DomainXML* description) override;
  void Unlock() override { mu_.unlock(); }

  // The definition files whose description the predicate accepts, each
  // open until its Free.
  std::vector<DomainPtr> findTransientDomains(const DomainPredicate& predicate) const;

 private:
  DomainPtr lookupDomain(const DomainXML& description) const;
  std::vector<DomainPtr> findDomains(const DomainPredicate& predicate) const;
  DomainPtr domainFromLibvirt(virDomainPtr handle) const;

  Options opts_;
  std::shared_mutex mu_;  // one resolution or search at a time (exclusive side only)
};

void New(const context::Context& ctx, Options opts);
void Del(const context::Context& ctx);

// The three libvirt calls that change devices, replaceable by tests: the
// test driver has none of them, so tests record what would be sent.
struct DeviceCalls {
  std::function<int(virDomainPtr, const char* xml, unsigned flags)> attach, detach, update;
};
DeviceCalls& Devices();

// The last libvirt error as an exception value.
LibvirtError LastLibvirtError();

}  // namespace corvane::adapter::libvirt::client
