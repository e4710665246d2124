// The BGP instance's life: write and reload, read back with the sessions'
// live state, list, route queries and the VRRP notify script.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/objects/objects.h"
#include "internal/objects/router/router.h"

namespace corvane::objects::router {

namespace bgpa = adapter::bird::bgp;
namespace bfda = adapter::bird::bfd;

// During recovery an instance already found on replay is left alone; otherwise the file is written
// within the create change, where WriteConfig first runs CheckComplete.
void BGP::Create(const context::Context& ctx, bool recovery) {
  if (recovery && FoundOnReplay(ctx, *this)) return;
  commitCreate(ctx, [this](TreeChange& change) { WriteConfig(change); });
}

void BGP::Update(const context::Context& ctx) {
  // A refused file would fail every later reload of any router: the
  // previous one goes back.
  commitUpdate(ctx, [this](TreeChange& change) { WriteConfig(change); });
}

void BGP::Delete(const context::Context& ctx, bool force) {
  commitDelete(ctx, [this](TreeChange& change) { change.Remove(file(), false); }, force);
}

void BGP::Get(const context::Context& ctx) {
  log().Debug("Getting router");
  {
    // Finding and reading the file happen under one shared hold of the configuration lock, so a
    // writer holding it exclusively cannot change the file in between.
    std::shared_lock lock(ConfigLock());
    auto found = FindInTree(settings_.base_directory, kBgpSuffix, attrs_.ID);
    if (!found) failGet(objects::ErrObjectNotFound());
    const auto& [dir, entry] = *found;
    try {
      ReadConfig(dir.path + "/" + entry.name);
    } catch (const errors::Error& e) {
      failGet(e);
    }
    // The router ID is cleared before the lookup, so it is set only when the same directory holds
    // a router entry and stays empty otherwise.
    virtual_router_id_ = uuid::UUID();
    if (const TreeEntry* vr = dir.Find(kRouterSuffix)) virtual_router_id_ = *vr->id;
  }
  // The file alone says the instance exists; BIRD's view of its sessions is
  // attached when BIRD answers, so a stopped BIRD hides no instance (and no
  // announced prefix) from its callers.
  const auto bird = Bird();
  // Each answering peer overwrites bfd_vrf, so the BFD query uses the VRF of the last peer that
  // answered; a peer whose query fails keeps whatever State it had before.
  uint32_t bfd_vrf = 0;
  bool any_state = false;
  for (const auto& g : PeerGroup) {
    for (const auto& p : g->Peer) {
      try {
        p->State = bgpa::ShowProtocol(ctx, bird, p->name);
        bfd_vrf = p->State->VrfID;
        any_state = true;
      } catch (const errors::Error& e) {
        log().Debug("Failed to get BGP protocol", {{"protocol", p->name}, log::Err(e)});
      }
    }
  }
  if (!BFD.Enabled) return;
  std::vector<std::shared_ptr<bfda::Session>> sessions;
  try {
    // With no answering peer an empty name is passed instead of "Bfd0"; a failing query returns
    // with every peer's BFD left unchanged.
    sessions = bfda::ShowSessions(ctx, bird, any_state ? fmt::format("Bfd{}", bfd_vrf) : "");
  } catch (const errors::Error& e) {
    log().Debug("Failed to get BFD sessions", {log::Err(e)});
    return;
  }
  // Sessions are matched to peers by the text of the neighbour address; of two sessions with the
  // same address the later one wins, and a peer with no match gets nullptr.
  std::unordered_map<std::string, std::shared_ptr<bfda::Session>> by_address;
  for (auto& s : sessions) {
    if (s->NeighborAddress.empty()) continue;
    by_address[s->NeighborAddress.String()] = s;
  }
  for (const auto& g : PeerGroup) {
    for (const auto& p : g->Peer) {
      if (p->Address.empty()) continue;
      auto it = by_address.find(p->Address.String());
      p->BFD = it == by_address.end() ? nullptr : it->second;
    }
  }
}

std::vector<std::shared_ptr<BGP>> listBGP(const context::Context& ctx, const Settings& settings) {
  std::vector<std::shared_ptr<BGP>> out;
  for (const auto& dir : ScanTree(settings.base_directory)) {
    for (const auto& e : dir.entries) {
      // Entries without an ID or without the BGP suffix are skipped, and a null result from
      // router::Get is left out of the list.
      if (!e.id || !e.name.ends_with(kBgpSuffix)) continue;
      if (auto b = router::Get<BGP>(ctx, {WithSettings(settings), WithID(*e.id)})) out.push_back(std::move(b));
    }
  }
  return out;
}

std::vector<std::shared_ptr<bgpa::BGPRoute>> BGP::GetRoute(const context::Context& ctx,
                                                           const std::optional<net::IPNet>& prefix,
                                                           bgpa::RouteDirection direction,
                                                           const std::optional<net::IP>& peer) {
  log().Debug("Getting router routes");
  std::string protocol;
  // A given peer is matched on the address BIRD reported when State is set, else on the configured
  // address; the first match names the protocol, and no match goes to failGet.
  if (peer) {
    for (const auto& g : PeerGroup) {
      for (const auto& p : g->Peer) {
        const net::IP& addr = p->State ? p->State->NeighborAddress : p->Address;
        if (protocol.empty() && addr.Equal(*peer)) protocol = p->Name();
      }
    }
    if (protocol.empty()) failGet(errors::New(fmt::format("peer {} not found", peer->String())));
  }
  const std::string table = fmt::format("Table{}", VrfId());
  const auto bird = Bird();
  std::vector<std::shared_ptr<bgpa::BGPRoute>> out;
  auto ask = [&](bool filtered) {
    try {
      auto routes = bgpa::ShowRoute(ctx, bird, table, prefix, direction, protocol, filtered);
      out.insert(out.end(), routes.begin(), routes.end());
    } catch (const errors::Error& e) {
      // BIRD's "Network not found" answer counts as no routes, so one empty query does not fail
      // the other; any other error goes to failGet.
      if (e.Message() != "Network not found") failGet(e);
    }
  };
  ask(false);
  // Direction 0 or 1 also asks for filtered routes; direction 0 or 2 adds one route per announced
  // prefix, built from Network rather than asked of BIRD, with fixed values: distance 100, local
  // preference 500, zero source and next hop, zero Date and interface "Discard".
  if (direction == 0 || direction == 1) ask(true);
  if (direction == 0 || direction == 2) {
    for (const auto& [key, n] : Network) {
      auto r = std::make_shared<bgpa::BGPRoute>();
      r->Distance = 100;
      r->Date = std::chrono::system_clock::time_point();
      r->Prefix = n.Prefix;
      r->Best = true;
      r->From = net::IP::V4(0, 0, 0, 0);
      r->NextHop = net::IP::V4(0, 0, 0, 0);
      r->Origin = bgpa::Origin{0};
      r->Interface = "Discard";
      r->LocalPref = 500;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::string BGP::VrrpNotifyScript() const {
  return fmt::format("{}/notify.sh", DatalinkDirectory(settings_, needRouter()->DatalinkID()));
}

std::string BGP::GenerateVrrpNotifyScript() const {
  const std::string path = VrrpNotifyScript();
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  // result stays null both for an unknown user (rc 0) and for a failed lookup (rc set), and the
  // two messages tell these cases apart.
  int rc = ::getpwnam_r("bird", &pw, buf.data(), buf.size(), &result);
  if (result == nullptr) {
    throw errors::New(rc != 0 ? fmt::format("user: lookup username bird: {}", std::strerror(rc))
                              : "user: unknown user bird");
  }
  // For VrfId 3 the script runs birdc 'restart "Peer*3*"', restarting every BIRD protocol whose
  // name matches that pattern.
  const std::string text = fmt::format("#!/bin/bash\n\n/usr/sbin/birdc 'restart \"Peer*{}*\"'\n", VrfId());
  // Written whole through a temporary file: keepalived may run the old
  // script at any moment.
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW refuses a symlink at the temporary path; fchmod follows because the process umask
  // may clear bits of the 0550 given to open.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0550);
  if (fd < 0) throw errors::New(fmt::format("open {}: {}", path, std::strerror(errno)));
  auto fail = [&](const char* op) {
    // errno is saved first because close and unlink can change it, and the temporary file is
    // removed so a failure leaves only the old script.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw errors::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
  };
  if (::fchmod(fd, 0550) != 0) fail("chmod");
  if (::fchown(fd, pw.pw_uid, pw.pw_gid) != 0) fail("chown");
  size_t off = 0;
  // write may take only part of the text or be interrupted by a signal, so the loop retries on
  // EINTR and resumes at off until every byte is written.
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    off += static_cast<size_t>(n);
  }
  // fsync runs before the rename so the script's name never points at content not yet on disk;
  // rename then replaces the old script in one step, and on failure the old one stays.
  if (::fsync(fd) != 0) fail("fsync");
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw errors::New(fmt::format("rename {}: {}", path, std::strerror(err)));
  }
  return path;
}

}  // namespace corvane::objects::router
