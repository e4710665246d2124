/*
 * Resolves and lists domains for the client by merging those libvirt reports with transient
 * domains described by XML files found on disk. Each call opens its own connection through
 * NewConnect, after QuietLibvirt has turned off libvirt's error printing once per process. A
 * domain from libvirt becomes a persistentDomain, or, when not persistent, an
 * activeTransientDomain paired with its matching file; a file found on its own becomes a
 * transientDomain that holds an open descriptor. Every failure path frees handles, closes
 * descriptors and releases the domains gathered so far before rethrowing.
 */
#include "internal/adapter/libvirt/client/client.h"

#include <fcntl.h>
#include <glob.h>
#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "internal/adapter/libvirt/client/domains.h"
#include "pkg/atomicfile/atomicfile.h"

namespace corvane::adapter::libvirt::client {

using errors::ErrClientAlreadyExists;
using errors::ErrDomainNotFound;

namespace {

// An error callback that does nothing; installed so libvirt stops printing.
void Silent(void*, virErrorPtr) {}

// libvirt prints every error to standard error unless told otherwise; the
// errors reach our callers as exceptions instead.
void QuietLibvirt() {
  static std::once_flag once;
  std::call_once(once, [] {
    virInitialize();
    virSetErrorFunc(nullptr, Silent);
  });
}

std::string ReadWhole(int fd, const std::string& path) {
  std::string data;
  char buf[16384];
  for (;;) {
    // Reads in 16 KiB chunks until end of file, retrying a read cut short by a signal.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw atomicfile::LastError("read", path);
    }
    if (n == 0) return data;
    data.append(buf, size_t(n));
  }
}

// Frees every domain of a partial result when a later step fails.
void Release(std::vector<DomainPtr>& domains) {
  // Returns one process-wide table of three libvirt device calls by mutable reference, so a change
  // made through it is seen by every later caller.
  for (auto& d : domains) {
    try {
      d->Free();
    } catch (...) {
    }
  }
  domains.clear();
}

}  // namespace

DeviceCalls& Devices() {
  static DeviceCalls calls{virDomainAttachDeviceFlags, virDomainDetachDeviceFlags, virDomainUpdateDeviceFlags};
  return calls;
}

// With no error recorded by libvirt the result carries code 0; a recorded error without text still
// gets a message, so the text is never empty.
LibvirtError LastLibvirtError() {
  virErrorPtr e = virGetLastError();
  if (!e) return LibvirtError(0, "unknown libvirt error");
  return LibvirtError(e->code, e->message ? e->message : "libvirt error");
}

std::shared_ptr<std::remove_pointer_t<virConnectPtr>> Client::NewConnect() const {
  // QuietLibvirt runs before the first connection of the process; every later call passes its
  // once_flag straight away.
  QuietLibvirt();
  virConnectPtr c = virConnectOpen(Socket().c_str());
  if (!c) throw LastLibvirtError();
  // The connection closes when the last copy of the returned pointer goes away, so each caller's
  // connection lives only as long as it holds it.
  return {c, [](virConnectPtr p) { virConnectClose(p); }};
}

void Client::Close() {
  std::unique_lock lock(mu_);
}

std::vector<DomainPtr> Client::findTransientDomains(const DomainPredicate& predicate) const {
  std::vector<DomainPtr> kept;
  std::string pattern = "*." + Extension();
  for (const auto& dir : Dir()) {
    std::string full = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + pattern;
    glob_t g{};
    int rc = ::glob(full.c_str(), 0, nullptr, &g);
    // No match is an empty result, not an error; any other glob failure drops the domains already
    // kept from earlier directories before throwing.
    if (rc != 0 && rc != GLOB_NOMATCH) {
      ::globfree(&g);
      Release(kept);
      throw corvane::errors::Errorf("{}: failed to list XML files in {}: {}", ErrDomainNotFound(), dir,
                                    corvane::errors::Error(rc == GLOB_ABORTED ? "read error" : "out of memory"));
    }
    // Paths are copied out before globfree, which frees the array they point into.
    std::vector<std::string> paths(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    ::globfree(&g);
    for (const auto& path : paths) {
      // Read-only: a scan reads every file, and a file the engine may not
      // write must not fail the look-up of every other domain.
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        auto cause = atomicfile::LastError("open", path);
        Release(kept);
        throw corvane::errors::Errorf("{}: failed to open XML file {}: {}", ErrDomainNotFound(), path, cause);
      }
      std::string text;
      try {
        text = ReadWhole(fd, path);
      } catch (const atomicfile::SysError& cause) {
        ::close(fd);
        Release(kept);
        throw corvane::errors::Errorf("{}: failed to read XML file {}: {}", ErrDomainNotFound(), path, cause);
      }
      // A file that does not parse as a domain description is skipped and its descriptor closed,
      // so one foreign file in the directory fails nothing.
      std::optional<DomainXML> desc;
      try {
        desc = DomainXML::Parse(text);
      } catch (const corvane::errors::Error&) {
        ::close(fd);
        continue;  // not a domain description: skipped
      }
      if (predicate && !predicate(*desc)) {
        ::close(fd);
        continue;
      }
      // Parsing read the descriptor to its end; rewinding hands the domain a descriptor positioned
      // at the start of the file.
      if (::lseek(fd, 0, SEEK_SET) < 0) {
        auto cause = atomicfile::LastError("seek", path);
        ::close(fd);
        Release(kept);
        throw corvane::errors::Errorf("{}: failed to read XML file {}: {}", ErrDomainNotFound(), path, cause);
      }
      // The open descriptor goes to the transientDomain, which from here owns it; the loop closes
      // no descriptor on this path.
      kept.push_back(std::make_unique<transientDomain>(std::move(*desc), path, fd));
    }
  }
  return kept;
}

DomainPtr Client::domainFromLibvirt(virDomainPtr handle) const {
  // Returns below 0 on failure, 0 or 1 otherwise; the handle is freed on every failure path of
  // this method, since the caller has handed it over.
  int persistent = virDomainIsPersistent(handle);
  if (persistent < 0) {
    auto err = LastLibvirtError();
    virDomainFree(handle);
    throw err;
  }
  // A persistent domain needs no file on disk; only a transient one goes on to find its file by
  // UUID.
  if (persistent) return std::make_unique<persistentDomain>(handle);
  std::string uuid;
  try {
    char* xml = virDomainGetXMLDesc(handle, 0);
    if (!xml) throw LastLibvirtError();
    std::string text(xml);
    std::free(xml);
    uuid = DomainXML::Parse(text).UUID();
  } catch (...) {
    virDomainFree(handle);
    throw;
  }
  std::vector<DomainPtr> files;
  try {
    files = findTransientDomains([&](const DomainXML& d) { return d.UUID() == uuid; });
  } catch (const corvane::errors::Error& e) {
    if (!corvane::errors::Is(e, ErrDomainNotFound())) {
      virDomainFree(handle);
      throw;
    }
  }
  std::unique_ptr<transientDomain> file;
  // When several files share the UUID the first found is kept and the others are freed.
  if (!files.empty()) {
    file.reset(static_cast<transientDomain*>(files.front().release()));
    files.erase(files.begin());
    Release(files);
  }
  return std::make_unique<activeTransientDomain>(handle, std::move(file));
}

DomainPtr Client::lookupDomain(const DomainXML& description) const {
  auto conn = NewConnect();
  virDomainPtr handle = nullptr;
  // UUID wins over name when both are set; with neither, the lookup fails as not found without
  // opening libvirt further.
  if (!description.UUID().empty()) {
    handle = virDomainLookupByUUIDString(conn.get(), description.UUID().c_str());
  } else if (!description.Name().empty()) {
    handle = virDomainLookupByName(conn.get(), description.Name().c_str());
  } else {
    throw ErrDomainNotFound();
  }
  if (!handle) {
    auto err = LastLibvirtError();
    // Libvirt's no-domain code is turned into ErrDomainNotFound, so callers test one error for
    // both libvirt and file look-ups.
    if (err.Code() == VIR_ERR_NO_DOMAIN) throw ErrDomainNotFound();
    throw err;
  }
  return domainFromLibvirt(handle);
}

DomainPtr Client::ResolveDomain(const context::Context&, const DomainXML* description) {
  if (!description || (description->UUID().empty() && description->Name().empty())) throw ErrDomainNotFound();
  try {
    return lookupDomain(*description);
  } catch (const corvane::errors::Error& e) {
    // Only the not-found outcome falls back to the file scan; other libvirt errors propagate
    // unchanged.
    if (!corvane::errors::Is(e, ErrDomainNotFound())) throw;
  }
  std::string uuid = description->UUID(), name = description->Name();
  auto files = findTransientDomains([&](const DomainXML& d) {
    // A file matches on UUID or on name, an empty value matching nothing; of several matches the
    // first found is returned and the rest freed.
    return (!uuid.empty() && d.UUID() == uuid) || (!name.empty() && d.Name() == name);
  });
  if (files.empty()) throw ErrDomainNotFound();
  DomainPtr first = std::move(files.front());
  files.erase(files.begin());
  Release(files);
  return first;
}

std::vector<DomainPtr> Client::findDomains(const DomainPredicate& predicate) const {
  auto conn = NewConnect();
  virDomainPtr* list = nullptr;
  int n = virConnectListAllDomains(conn.get(), &list,
                                   VIR_CONNECT_LIST_DOMAINS_ACTIVE | VIR_CONNECT_LIST_DOMAINS_INACTIVE);
  // Both active and inactive domains are listed; a negative count is a libvirt failure and nothing
  // is held yet.
  if (n < 0) throw LastLibvirtError();
  std::vector<DomainPtr> result;
  int i = 0;
  try {
    for (; i < n; ++i) {
      virDomainPtr h = list[i];
      char* xml = virDomainGetXMLDesc(h, 0);
      if (!xml) throw LastLibvirtError();
      std::string text(xml);
      std::free(xml);
      DomainXML desc = DomainXML::Parse(text);
      // Rejected handles are freed here and left in the array, but the index moves past them, so
      // the catch below never frees them again.
      if (predicate && !predicate(desc)) {
        virDomainFree(h);
        continue;
      }
      list[i] = nullptr;  // handed to the variant, which frees it on failure
      result.push_back(domainFromLibvirt(h));
    }
  } catch (...) {
    // Frees only the handles from the failing index onward that were not handed over; those
    // already in result are released separately.
    for (; i < n; ++i) {
      if (list[i]) virDomainFree(list[i]);
    }
    std::free(list);
    Release(result);
    throw;
  }
  std::free(list);
  return result;
}

std::vector<DomainPtr> Client::FindDomains(const context::Context&, const DomainPredicate& predicate) {
  std::vector<DomainPtr> result = findDomains(predicate);
  std::vector<std::string> seen;
  for (auto& d : result) {
    try {
      // UUIDs of the libvirt domains found, in text form, so the file scan below can skip
      // descriptions libvirt already reported.
      seen.push_back(d->GetUUID().String());
    } catch (const corvane::errors::Error&) {
      // a domain whose UUID cannot be read takes no part in the test
    }
  }
  try {
    auto files = findTransientDomains([&](const DomainXML& d) {
      // A file whose UUID a libvirt domain already has is left out before the predicate runs, so
      // no domain is listed twice.
      if (std::find(seen.begin(), seen.end(), d.UUID()) != seen.end()) return false;
      return !predicate || predicate(d);
    });
    for (auto& f : files) result.push_back(std::move(f));
  } catch (...) {
    Release(result);
    throw;
  }
  return result;
}

// A null predicate keeps every domain in both the libvirt list and the file scan.
std::vector<DomainPtr> Client::ListDomains(const context::Context& ctx) { return FindDomains(ctx, nullptr); }

void New(const context::Context&, Options opts) {
  // Installs a new Client as the shared client, replacing whatever was set before.
  SetClient(std::make_shared<Client>(std::move(opts)));
}

void Del(const context::Context& ctx) {
  auto c = GetClient(ctx);
  // Close runs only when the stored client is this Client type; the shared slot is cleared either
  // way.
  if (auto* ours = dynamic_cast<Client*>(c.get())) ours->Close();
  SetClient(nullptr);
}

}  // namespace corvane::adapter::libvirt::client
