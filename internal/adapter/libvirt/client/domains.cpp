/*
 * Implements the three domain shapes the client resolves: a definition-file domain edited only in
 * its file, a libvirt domain changed through the replaceable device calls, and an active transient
 * domain that changes libvirt live and then its file. transientDomain holds a parsed description
 * and an open descriptor of its file; each change rereads the file under a path lock, applies the
 * edit, replaces the file atomically and reopens it. persistentDomain asks libvirt for state,
 * description and VCPUs on every call and picks the change flags from the current state.
 * activeTransientDomain uses persistentDomain's lookups and falls back to its file for interfaces
 * libvirt does not report.
 */
#include "internal/adapter/libvirt/client/domains.h"

#include <fcntl.h>
#include <libvirt/libvirt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pkg/atomicfile/atomicfile.h"

namespace corvane::adapter::libvirt::client {

using errors::ErrInterfaceNotFound;
using errors::ErrVCPUNotFound;

namespace {

// Reads at an offset equal to the bytes already held, so the descriptor's position is never used
// or moved. A 20000-byte file takes reads of 16384, then 3616, then 0, which ends the loop. EINTR
// retries the same offset.
std::string ReadFd(int fd, const std::string& path) {
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off_t(data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw atomicfile::LastError("read", path);
    }
    if (n == 0) return data;
    data.append(buf, size_t(n));
  }
}

// A negative return from the device call becomes libvirt's last error, so a failed change always
// throws and never returns quietly.
void Call(const std::function<int(virDomainPtr, const char*, unsigned)>& f, virDomainPtr d, const Element& iface,
          unsigned flags) {
  std::string xml = iface.String();
  if (f(d, xml.c_str(), flags) < 0) throw LastLibvirtError();
}

}  // namespace

// ---- transientDomain ----

transientDomain::~transientDomain() {
  if (fd_ >= 0) ::close(fd_);
}

// fd_ is cleared before the close, so a second Free or the destructor never closes the same
// descriptor twice; only a failing close is reported.
void transientDomain::Free() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw atomicfile::LastError("close", path_);
}

uuid::UUID transientDomain::GetUUID() {
  std::string text = desc_.UUID();
  // An empty UUID gets its own message; malformed text is left to UUID::Parse to reject.
  if (text.empty()) throw corvane::errors::Errorf("definition file {} has no UUID", path_);
  return uuid::UUID::Parse(text);
}

unsigned transientDomain::GetMaxVcpus() {
  auto v = desc_.Vcpu();
  if (!v) throw corvane::errors::New("no VCPU found");
  return *v;
}

Element transientDomain::GetInterface(const std::string& name) {
  auto e = desc_.GetInterface(name);
  if (!e) throw ErrInterfaceNotFound();
  return *e;
}

void transientDomain::AttachInterface(const Element& iface) {
  change([&](DomainXML& d) { d.AttachInterface(iface); });
}
void transientDomain::DetachInterface(const Element& iface) {
  change([&](DomainXML& d) { d.DetachInterface(iface); });
}
void transientDomain::UpdateInterface(const Element& iface) {
  change([&](DomainXML& d) { d.UpdateInterface(iface); });
}
void transientDomain::setLink(const Element& iface, const char* word) {
  change([&](DomainXML& d) { d.SetLinkState(iface, word); });
}

void transientDomain::change(const std::function<void(DomainXML&)>& edit) {
  // Writers of one file take turns (threads and processes), and each edits
  // the file as it is now, not the copy read at resolution: two requests
  // that change different NICs of one domain both keep their change.
  atomicfile::PathLock lock(path_);
  // Starts from the held description, so a file that is missing or cannot be opened is rewritten
  // from what was read at resolution.
  DomainXML current = desc_;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    try {
      current = DomainXML::Parse(ReadFd(fd, path_));
    } catch (const corvane::errors::Error&) {
      // an unreadable file is replaced from the description we hold
    }
    ::close(fd);
  }
  edit(current);
  save(current);
  // desc_ changes only after save succeeded, so a failed write leaves both the file and the held
  // description as they were.
  desc_ = std::move(current);
}

void transientDomain::save(const DomainXML& description) {
  std::string text = description.String();
  struct stat st {};
  // Keeps the file's permission bits, or uses 0644 when it cannot be stat'ed.
  mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // Replaced, never truncated in place: a failure or crash half way leaves
  // the domain's only definition as it was.
  atomicfile::ReplaceFile(path_, text, mode, "." + path_.substr(path_.rfind('/') + 1) + ".tmp-*");
  // The replace puts a new file at the path, so the held descriptor is reopened on it and the one
  // for the old file is closed.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw atomicfile::LastError("open", path_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---- persistentDomain ----

persistentDomain::~persistentDomain() {
  if (handle_) virDomainFree(handle_);
}

void persistentDomain::Free() {
  virDomainPtr h = handle_;
  handle_ = nullptr;
  if (h && virDomainFree(h) < 0) throw LastLibvirtError();
}

int persistentDomain::GetState() {
  int state = 0, reason = 0;
  if (virDomainGetState(handle_, &state, &reason, 0) < 0) throw LastLibvirtError();
  return state;
}

uuid::UUID persistentDomain::GetUUID() {
  uuid::UUID::Bytes b{};
  if (virDomainGetUUID(handle_, b.data()) < 0) throw LastLibvirtError();
  return uuid::UUID(b);
}

std::string persistentDomain::GetName() {
  const char* n = virDomainGetName(handle_);
  if (!n) throw LastLibvirtError();
  return n;
}

DomainXML persistentDomain::description() {
  char* xml = virDomainGetXMLDesc(handle_, 0);
  if (!xml) throw LastLibvirtError();
  std::string text(xml);
  std::free(xml);
  return DomainXML::Parse(text);
}

// A running domain answers from libvirt; otherwise the count comes from the description's vcpu
// element, as with the shut-off test domain giving 3.
unsigned persistentDomain::GetMaxVcpus() {
  if (GetState() == VIR_DOMAIN_RUNNING) {
    int n = virDomainGetMaxVcpus(handle_);
    if (n < 0) throw LastLibvirtError();
    return unsigned(n);
  }
  auto v = description().Vcpu();
  if (!v) throw ErrVCPUNotFound();
  return *v;
}

Element persistentDomain::GetInterface(const std::string& name) {
  auto e = description().GetInterface(name);
  if (!e) throw ErrInterfaceNotFound();
  return *e;
}

// Only a running domain takes the change live; a paused or shut-off one gets
// it in its stored configuration only.
unsigned persistentDomain::flags() {
  // With libvirt's values LIVE=1 and CONFIG=2, a running domain gets 3 and a paused or shut-off
  // one gets 2.
  return GetState() == VIR_DOMAIN_RUNNING ? (VIR_DOMAIN_AFFECT_LIVE | VIR_DOMAIN_AFFECT_CONFIG)
                                          : VIR_DOMAIN_AFFECT_CONFIG;
}

void persistentDomain::AttachInterface(const Element& iface) {
  unsigned f = flags();
  Call(Devices().attach, handle_, iface, f);
}
void persistentDomain::DetachInterface(const Element& iface) {
  unsigned f = flags();
  Call(Devices().detach, handle_, iface, f);
}
void persistentDomain::UpdateInterface(const Element& iface) {
  unsigned f = flags();
  Call(Devices().update, handle_, iface, f);
}
void persistentDomain::setLink(const Element& iface, const char* word) {
  unsigned f = flags();
  // The link state is set on a copy, so the caller's element is left unchanged.
  Element e = iface;
  e.SetLinkState(word);
  Call(Devices().update, handle_, e, f);
}

// ---- activeTransientDomain ----

activeTransientDomain::~activeTransientDomain() = default;

void activeTransientDomain::Free() {
  virDomainPtr h = handle_;
  handle_ = nullptr;
  // A failure here is ignored; only the file's close failure reaches the caller.
  if (h) virDomainFree(h);  // not reported: the file's close is
  if (transient_) transient_->Free();
}

unsigned activeTransientDomain::GetMaxVcpus() {
  // Asks libvirt directly, with no state check, since this shape is only built for a domain
  // libvirt has live.
  int n = virDomainGetMaxVcpus(handle_);
  if (n < 0) throw LastLibvirtError();
  return unsigned(n);
}

Element activeTransientDomain::GetInterface(const std::string& name) {
  try {
    return persistentDomain::GetInterface(name);
  } catch (const corvane::errors::Error& e) {
    // Only a not-found with a file present falls through to the file; every other libvirt error is
    // rethrown.
    if (!transient_ || !corvane::errors::Is(e, ErrInterfaceNotFound())) throw;
  }
  return transient_->GetInterface(name);
}

void activeTransientDomain::AttachInterface(const Element& iface) {
  // Live only (flag 1). The file is edited after libvirt accepted the change, so a refused call
  // leaves the file untouched.
  Call(Devices().attach, handle_, iface, VIR_DOMAIN_AFFECT_LIVE);
  if (transient_) transient_->AttachInterface(iface);
}
void activeTransientDomain::DetachInterface(const Element& iface) {
  Call(Devices().detach, handle_, iface, VIR_DOMAIN_AFFECT_LIVE);
  if (transient_) transient_->DetachInterface(iface);
}
void activeTransientDomain::UpdateInterface(const Element& iface) {
  Call(Devices().update, handle_, iface, VIR_DOMAIN_AFFECT_LIVE);
  if (transient_) transient_->UpdateInterface(iface);
}
void activeTransientDomain::setLink(const Element& iface, const char* word) {
  Element e = iface;
  e.SetLinkState(word);
  Call(Devices().update, handle_, e, VIR_DOMAIN_AFFECT_LIVE);
  // The file gets the caller's element and the word, and sets the link state on its own entry.
  if (transient_) transient_->setLink(iface, word);
}

}  // namespace corvane::adapter::libvirt::client
