/*
 * Tests for the keepalived model types: the instance, the global definitions, the main
 * configuration and the whole VRRP spec. The text form is pinned by golden files in testdata.
 * Validate messages are compared word for word. Round trips go through String(), then
 * UnmarshalText(), then Equals, checked in both directions. The Equals test also checks which
 * rendered lines its field changes reach, so a field that is written but never compared is caught.
 * Validate is tied to the reader: what it accepts must read back equal, and what it refuses must
 * not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "internal/adapter/keepalived/fixtures_test.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "internal/adapter/keepalived/types.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

using testing::IP;

// Reads a golden file from the source tree's testdata directory. If the file is missing, the
// stream yields nothing and the result is an empty string, so the golden comparison fails instead
// of the test crashing.
std::string Golden(const std::string& name) {
  std::ifstream f(std::string(CORVANE_SOURCE_DIR) + "/internal/adapter/keepalived/testdata/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Turns Validate's thrown error into its message, with the empty string meaning valid. Each table
// case can then compare one string.
std::string ValidateText(const Instance& i) {
  try {
    i.Validate();
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}

TEST(Instance, GoldenTexts) {
  EXPECT_EQ(testing::FullInstance().String(), Golden("full_instance.conf"));
  EXPECT_EQ(testing::DatalinkInstance().String(), Golden("datalink_instance.conf"));
  // Pins the size of the row table. A row that is added or removed fails here as well as in the
  // golden texts, so both must be updated together.
  EXPECT_EQ(instanceRows(), 57u);  // 59 written rows; three pairs share one field
}

TEST(GlobalDefs, GoldenText) {
  std::string out;
  testing::FullGlobalDefs().render(out);
  EXPECT_EQ(out, Golden("full_global_defs.conf"));
  // The same guard for the global_defs row table.
  EXPECT_EQ(globalDefsRows(), 111u);
}

// Only the three fields Validate requires are set. The expected text shows that unset fields write
// no line, that rows are indented by four spaces, and that a block ends with an empty line.
TEST(Instance, MinimalRendersNothingUnset) {
  Instance i;
  i.Name = "v1";
  i.Interface = "eth0";
  i.VirtualRouterID = 1;
  EXPECT_EQ(i.String(), "vrrp_instance v1 {\n    interface eth0\n    virtual_router_id 1\n}\n\n");
  EXPECT_NO_THROW(i.Validate());
}

TEST(Instance, ValidateMessages) {
  // A fresh minimal valid instance per case, so one case's edit never leaks into the next.
  auto base = [] {
    Instance i;
    i.Name = "v1";
    i.Interface = "eth0";
    i.VirtualRouterID = 1;
    return i;
  };
  // Each want is Validate's whole message. Several failures are joined with "; ", and a nested
  // record's messages carry the instance prefix followed by the record keyword and a colon.
  // Boundaries run both ways: router id 0 and 256 fail while 255 passes, and priority -1 and 256
  // fail while 255 passes.
  struct Case {
    const char* name;
    std::function<void(Instance&)> edit;
    std::string want;
  } cases[] = {
      {"valid", [](Instance&) {}, ""},
      {"router id 0", [](Instance& i) { i.VirtualRouterID = 0; }, "vrrp_instance v1 virtual_router_id must be 1-255"},
      {"router id 256", [](Instance& i) { i.VirtualRouterID = 256; }, "vrrp_instance v1 virtual_router_id must be 1-255"},
      {"router id 255", [](Instance& i) { i.VirtualRouterID = 255; }, ""},
      {"priority -1", [](Instance& i) { i.Priority = -1; }, "vrrp_instance v1 priority must be 0-255"},
      {"priority 256", [](Instance& i) { i.Priority = 256; }, "vrrp_instance v1 priority must be 0-255"},
      {"priority 255", [](Instance& i) { i.Priority = 255; }, ""},
      {"negative advert", [](Instance& i) { i.AdvertInt = -1; }, "vrrp_instance v1 advert_int must be positive"},
      {"bad state", [](Instance& i) { i.State = static_cast<State>(50); }, "vrrp_instance v1 state is required"},
      {"preempt both",
       [](Instance& i) {
         // Either flag alone is valid; setting both is refused.
         i.Preempt = true;
         i.Nopreempt = true;
       },
       "vrrp_instance v1 preempt and nopreempt are mutually exclusive"},
      {"peers without source",
       [](Instance& i) { i.Unicast = Unicast{{}, {UnicastPeer{IP("10.0.0.2"), {}, {}}}}; },
       "vrrp_instance v1 unicast source is required when peers set"},
      {"no name, nested still reported",
       [](Instance& i) {
         // With the name empty, the prefix becomes a bare "vrrp_instance", yet the nested use_vmac
         // failure is still reported. Validate collects every failure instead of stopping at the
         // first.
         i.Name = "";
         i.UseVMAC = UseVMAC{"", true, {}, false, ""};
       },
       "vrrp_instance name is required; vrrp_instance use_vmac: use_vmac name is required"},
      {"short mac",
       [](Instance& i) { i.UseVMAC = UseVMAC{"", false, net::HardwareAddr({1, 2, 3, 4, 5}), false, ""}; },
       "vrrp_instance v1 use_vmac: use_vmac mac must be 6 bytes"},
      {"two failing notify scripts",
       [](Instance& i) {
         // Both scripts have a user or group but no command, so the same message appears twice
         // after a single "notify:" prefix.
         NotifyConfig n;
         n.Master = NotifyScript{"", "root", ""};
         n.Deleted = NotifyScript{"", "", "g"};
         i.Notify = n;
       },
       "vrrp_instance v1 notify: notify script command is required when user/group set; notify script command is "
       "required when user/group set"},
      {"empty track name", [](Instance& i) { i.TrackScripts = {TrackRef{}}; },
       "vrrp_instance v1 track_script name is required"},
      {"address without ip", [](Instance& i) { i.VirtualIPs = {Address{}}; },
       "vrrp_instance v1 virtual_ipaddress: address ip is required"},
      // Instance names become file names and header words.
      {"slash in name", [](Instance& i) { i.Name = "../x"; },
       "vrrp_instance ../x name may hold only letters, digits, '_', '.' and '-' and must not be \".\" or \"..\""},
      {"dot-dot name", [](Instance& i) { i.Name = ".."; },
       "vrrp_instance .. name may hold only letters, digits, '_', '.' and '-' and must not be \".\" or \"..\""},
      // Words that would end a line, a block or a word early.
      {"newline in notify command",
       [](Instance& i) {
         // Written out, the newline would end the command line and open a new block in the file,
         // so any control character is refused.
         NotifyConfig n;
         n.Master = NotifyScript{"/bin/true\nvrrp_script evil {", "", ""};
         i.Notify = n;
       },
       "vrrp_instance v1 notify_master command must not contain a control character"},
      {"brace in interface", [](Instance& i) { i.Interface = "eth0}"; },
       "vrrp_instance v1 interface must not contain '}'"},
      {"comment in vmac name", [](Instance& i) { i.UseVMAC = UseVMAC{"v#x", false, {}, false, ""}; },
       "vrrp_instance v1 use_vmac name must not contain '#'"},
      {"space in interface", [](Instance& i) { i.Interface = "eth0 priority"; },
       "vrrp_instance v1 interface must not contain white space"},
      {"quote in auth", [](Instance& i) { i.Authentication = Authentication{"PASS", "a\"b"}; },
       "vrrp_instance v1 auth_pass must not contain '\"'"},
      {"bang in address dev",
       [](Instance& i) {
         // The reader treats '!' outside quotes as the start of a comment (see
         // splitLineAndComment), so it is refused in a device name.
         Address a;
         a.IP = {IP("10.0.0.1"), {}};
         a.Dev = "eth0!x";
         i.VirtualIPs = {a};
       },
       "vrrp_instance v1 virtual_ipaddress: dev must not contain '!'"},
      {"space in notify command is fine",
       [](Instance& i) {
         // A plain space is allowed in a command, because NotifyRow checks the command with the
         // last checkWord argument true, and only for the command. The same space in the interface
         // is refused above.
         NotifyConfig n;
         n.Master = NotifyScript{"/bin/notify master", "", ""};
         i.Notify = n;
       },
       ""},
  };
  // Each case edits its own copy of the base and compares the full message, so an extra or missing
  // failure also fails the case.
  for (const auto& c : cases) {
    Instance i = base();
    c.edit(i);
    EXPECT_EQ(ValidateText(i), c.want) << c.name;
  }
}

// Validate refuses exactly what the reader cannot read back: what it lets
// through reads back equal, what it refuses would not.
TEST(Instance, ValidateRefusesExactlyWhatDoesNotReadBack) {
  // ok means two things at once: Validate accepts the edit, and the written text reads back equal.
  // The NBSP pair shows the difference. A non-breaking space is refused in a command with no plain
  // space, but accepted once a plain space puts the command in quotes.
  struct Case {
    const char* what;
    std::function<void(Instance&)> set;
    bool ok;
  } cases[] = {
      {"NBSP in an unquoted command", [](Instance& i) { i.Notify->Master->Command = "notify\u00a0master"; }, false},
      {"NBSP in a quoted command", [](Instance& i) { i.Notify->Master->Command = "/bin/notify a\u00a0b"; }, true},
      {"U+2028 in the interface", [](Instance& i) { i.Interface = "eth\u20280"; }, false},
      {"U+0085 in the user", [](Instance& i) { i.Notify->Backup->User = "ro\u0085ot"; }, false},
      {"a group without a user", [](Instance& i) { i.Notify->Master->Group = "adm"; }, false},
      {"U+3000 in a tracked script", [](Instance& i) { i.TrackScripts = {TrackRef{"chk\u3000x", {}, {}}}; }, false},
      {"invalid UTF-8 in a quoted command", [](Instance& i) { i.Notify->Master->Command = "/bin/x \xff"; }, false},
      {"a truncated character", [](Instance& i) { i.Interface = "eth\xc3"; }, false},
      {"a real U+FFFD", [](Instance& i) { i.Interface = "eth\ufffd"; }, true},
      {"other non-ASCII letters", [](Instance& i) { i.Notify->Master->Command = "/bin/n\u00e9 x"; }, true},
      {"a NaN advert interval", [](Instance& i) { i.AdvertInt = std::nan(""); }, false},
      {"an infinite advert interval", [](Instance& i) { i.AdvertInt = HUGE_VAL; }, false},
      {"a NaN garp delay", [](Instance& i) { i.GarpMasterDelay = std::nan(""); }, false},
      {"a negative preempt delay", [](Instance& i) { i.PreemptDelay = -1; }, false},
      {"a tiny advert interval", [](Instance& i) { i.AdvertInt = 1e-300; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The edits dereference Notify->Master and Notify->Backup, so this fixture must set both.
    Instance x = testing::DatalinkInstance();
    c.set(x);
    std::string why = ValidateText(x);
    EXPECT_EQ(why.empty(), c.ok) << why;
    Spec s;
    bool reads_back = false;
    // A parse error is caught and counts as not reading back, the same as reading back to a
    // different instance or to a different number of instances.
    try {
      s.UnmarshalText(x.String());
      reads_back = s.VRRP.Instances.size() == 1 && s.VRRP.Instances[0].Equals(x);
    } catch (const errors::Error&) {
    }
    // Paired with the check above, this ties Validate to the reader case by case. For example, a
    // NaN advert interval must be refused by Validate and must also fail to read back equal.
    EXPECT_EQ(reads_back, c.ok) << x.String();
  }
}

// One change per field of the instance (and per part of its sub-records):
// each makes Equals false. Together they change every line of the full
// instance's text, so a field that is written but not compared is found.
TEST(Instance, EqualsComparesEveryField) {
  using F = std::function<void(Instance&)>;
  // One change per field or sub-record part, each applied to a copy of the full instance. Indexing
  // Peers[1], TrackInterfaces[1], VirtualRoutes[2] and the like requires the fixture to hold at
  // least that many entries.
  const std::pair<const char*, F> changes[] = {
      {"Name", [](Instance& i) { i.Name = "vi_other"; }},
      {"State", [](Instance& i) { i.State = State::kBackup; }},
      {"Interface", [](Instance& i) { i.Interface = "eth9"; }},
      {"VRF", [](Instance& i) { i.VRF = "blue"; }},
      {"UseVMAC.Name", [](Instance& i) { i.UseVMAC->Name = "vrrp.8"; }},
      {"UseVMAC.MAC", [](Instance& i) { i.UseVMAC->MAC = *net::ParseMAC("02:00:5e:00:01:08"); }},
      {"UseVMAC.NetlinkNotifyMsg", [](Instance& i) { i.UseVMAC->NetlinkNotifyMsg = false; }},
      {"UseVMAC.Group", [](Instance& i) { i.UseVMAC->Group = "g9"; }},
      {"UseVMACAddr", [](Instance& i) { i.UseVMACAddr = false; }},
      {"VMACXmitBase", [](Instance& i) { i.VMACXmitBase = false; }},
      {"UseIPvlan.Name", [](Instance& i) { i.UseIPvlan->Name = "ipv2"; }},
      {"UseIPvlan.Address", [](Instance& i) { i.UseIPvlan->Address = IP("10.0.0.6"); }},
      {"UseIPvlan.Mode", [](Instance& i) { i.UseIPvlan->Mode = "private"; }},
      {"UseIPvlan.Group", [](Instance& i) { i.UseIPvlan->Group = "g9"; }},
      {"NativeIPv6", [](Instance& i) { i.NativeIPv6 = false; }},
      {"DontTrackPrimary", [](Instance& i) { i.DontTrackPrimary = false; }},
      {"TrackSrcIP", [](Instance& i) { i.TrackSrcIP = false; }},
      {"VirtualRouterID", [](Instance& i) { i.VirtualRouterID = 8; }},
      {"Priority", [](Instance& i) { i.Priority = 151; }},
      {"AdvertInt", [](Instance& i) { i.AdvertInt = 1.5; }},
      {"Preempt", [](Instance& i) { i.Preempt = false; }},
      {"Nopreempt", [](Instance& i) { i.Nopreempt = true; }},
      {"PreemptDelay", [](Instance& i) { i.PreemptDelay = 3; }},
      {"Authentication.Type", [](Instance& i) { i.Authentication->Type = "AH"; }},
      {"Authentication.Pass", [](Instance& i) { i.Authentication->Pass = "secret2"; }},
      {"Unicast.Source", [](Instance& i) { i.Unicast->Source = IP("192.0.2.9"); }},
      {"Unicast.Peers[0].IP", [](Instance& i) { i.Unicast->Peers[0].Address = IP("192.0.2.9"); }},
      {"Unicast.Peers[0].MinTTL", [](Instance& i) { i.Unicast->Peers[0].MinTTL = 3; }},
      {"Unicast.Peers[0].MaxTTL", [](Instance& i) { i.Unicast->Peers[0].MaxTTL = 63; }},
      {"Unicast.Peers[1]", [](Instance& i) { i.Unicast->Peers.pop_back(); }},
      {"UnicastNoPeer", [](Instance& i) { i.UnicastNoPeer = false; }},
      {"UnicastTTL", [](Instance& i) { i.UnicastTTL = 11; }},
      {"OldUnicastChecksum", [](Instance& i) { i.OldUnicastChecksum = OldChecksumMode::kOn; }},
      {"V3ChecksumAsV2", [](Instance& i) { i.V3ChecksumAsV2 = true; }},
      {"TrackInterfaces[0].Weight", [](Instance& i) { i.TrackInterfaces[0].Weight = 11; }},
      {"TrackInterfaces[1].Reverse", [](Instance& i) { i.TrackInterfaces[1].Reverse.reset(); }},
      {"TrackScripts[0].Name", [](Instance& i) { i.TrackScripts[0].Name = "chk_mail"; }},
      {"TrackScripts[1].Reverse", [](Instance& i) { i.TrackScripts[1].Reverse = true; }},
      {"TrackFiles", [](Instance& i) { i.TrackFiles[0].Weight.reset(); }},
      {"TrackProcesses", [](Instance& i) { i.TrackProcesses[0].Name = "tp2"; }},
      {"TrackBFDs", [](Instance& i) { i.TrackBFDs.clear(); }},
      {"McastSrcIP", [](Instance& i) { i.McastSrcIP = IP("192.0.2.9"); }},
      {"McastDstIP", [](Instance& i) { i.McastDstIP = {}; }},
      {"CheckUnicastSrc", [](Instance& i) { i.CheckUnicastSrc = false; }},
      {"Version", [](Instance& i) { i.Version = 2; }},
      {"GarpMasterDelay", [](Instance& i) { i.GarpMasterDelay = 6; }},
      {"GarpMasterRepeat", [](Instance& i) { i.GarpMasterRepeat.reset(); }},
      {"GarpLowerPrioDelay", [](Instance& i) { i.GarpLowerPrioDelay = 0.25; }},
      {"GarpLowerPrioRepeat", [](Instance& i) { i.GarpLowerPrioRepeat = 3; }},
      {"GarpMasterRefresh", [](Instance& i) { i.GarpMasterRefresh = 61; }},
      {"GarpMasterRefreshRepeat", [](Instance& i) { i.GarpMasterRefreshRepeat = 2; }},
      {"GarpExtraIf.All", [](Instance& i) { i.GarpExtraIf->All = false; }},
      {"GarpExtraIf.Interval", [](Instance& i) { i.GarpExtraIf->Interval = 2.5; }},
      {"DownTimerAdverts", [](Instance& i) { i.DownTimerAdverts = 5; }},
      {"ThreadTimerExpired", [](Instance& i) { i.ThreadTimerExpired.reset(); }},
      {"LowerPrioNoAdvert", [](Instance& i) { i.LowerPrioNoAdvert = false; }},
      {"HigherPrioSendAdvert", [](Instance& i) { i.HigherPrioSendAdvert.reset(); }},
      {"SkipCheckAdvAddr", [](Instance& i) { i.SkipCheckAdvAddr = false; }},
      {"StrictMode", [](Instance& i) { i.StrictMode = true; }},
      {"Debug", [](Instance& i) { i.Debug = 3; }},
      {"AcceptMode", [](Instance& i) { i.AcceptMode.reset(); }},
      {"Notify.Master.Command", [](Instance& i) { i.Notify->Master->Command = "/etc/keepalived/m2.sh"; }},
      {"Notify.Master.User", [](Instance& i) { i.Notify->Master->User = "nobody"; }},
      {"Notify.Master.Group", [](Instance& i) { i.Notify->Master->Group = "adm"; }},
      {"Notify.Backup", [](Instance& i) { i.Notify->Backup.reset(); }},
      {"Notify.Fault", [](Instance& i) { i.Notify->Fault->Command = "/etc/keepalived/fault.sh y"; }},
      {"Notify.Stop", [](Instance& i) { i.Notify->Stop.reset(); }},
      {"Notify.Notify", [](Instance& i) { i.Notify->Notify->User = ""; }},
      {"Notify.MasterRxLowerPri", [](Instance& i) { i.Notify->MasterRxLowerPri.reset(); }},
      {"Notify.Deleted", [](Instance& i) { i.Notify->Deleted = NotifyScript{"/etc/keepalived/del.sh", "", ""}; }},
      {"NotifyPriorityChanges", [](Instance& i) { i.NotifyPriorityChanges = false; }},
      {"SMTPAlert", [](Instance& i) { i.SMTPAlert = true; }},
      {"KernelRxBufSize", [](Instance& i) { i.KernelRxBufSize = 4096; }},
      {"LinkbeatUsePolling", [](Instance& i) { i.LinkbeatUsePolling = false; }},
      {"NoVirtualIP", [](Instance& i) { i.NoVirtualIP = false; }},
      {"PromoteSecondaries", [](Instance& i) { i.PromoteSecondaries = false; }},
      {"VirtualIPs order", [](Instance& i) { std::swap(i.VirtualIPs[0], i.VirtualIPs[1]); }},
      {"VirtualIPs[0].Label", [](Instance& i) { i.VirtualIPs[0].Label = "eth0:x"; }},
      {"VirtualIPs[1].PreferredLft", [](Instance& i) { i.VirtualIPs[1].PreferredLft = "forever"; }},
      {"VirtualIPExcluded", [](Instance& i) { i.VirtualIPExcluded[0].Peer = IP("198.51.100.9"); }},
      {"VirtualRoutes[0].Via", [](Instance& i) { i.VirtualRoutes[0].Via.pop_back(); }},
      {"VirtualRoutes[1].Nexthops", [](Instance& i) { i.VirtualRoutes[1].Nexthops[0].Weight = 2; }},
      {"VirtualRoutes[2].Ssthresh", [](Instance& i) { i.VirtualRoutes[2].Ssthresh = 7; }},
      {"VirtualRules[0].UIDEnd", [](Instance& i) { i.VirtualRules[0].UIDEnd = 201; }},
      {"VirtualRules[1].IPProto", [](Instance& i) { i.VirtualRules[1].IPProto = "udp"; }},
  };
  const Instance a = testing::FullInstance();
  // If two builds of the fixture were not equal, the inequality checks below would prove nothing.
  ASSERT_TRUE(a.Equals(testing::FullInstance()));
  // Lines go into a multiset, so repeated identical lines are counted rather than merged.
  auto lines = [](const std::string& text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  };
  const auto before = lines(a.String());
  std::set<std::string> changed;
  // Each change is checked in both directions, so Equals must be symmetric for every field.
  for (const auto& [field, change] : changes) {
    SCOPED_TRACE(field);
    Instance b = a;
    change(b);
    EXPECT_FALSE(a.Equals(b));
    EXPECT_FALSE(b.Equals(a));
    auto after = lines(b.String());
    // A line is marked changed when its count differs after the change. Swapping VirtualIPs[0] and
    // [1] keeps both lines, so the counts match and no line is marked; that entry only tests that
    // Equals sees order.
    for (const auto& l : before) {
      if (before.count(l) != after.count(l)) changed.insert(l);
    }
  }
  for (const auto& l : before) {
    // Empty lines, closing braces and indented sub-block openers have no field of their own. The
    // unindented "vrrp_instance ... {" header is not skipped, and the Name change reaches it.
    if (l.empty() || l.back() == '}' || (l.back() == '{' && l[0] == ' ')) continue;  // a sub-block's frame
    // Every remaining line must be reached by some change. A rendered field with no entry above,
    // and so with its comparison untested, fails here.
    EXPECT_TRUE(changed.count(l)) << "no change above reaches the line \"" << l << "\"";
  }
  // Forms that read back alike are equal.
  Instance b = a;
  // An IPv4 address in its 16-byte form writes the same text, so Equals compares the address
  // value, not its byte length.
  b.McastSrcIP = IP("192.0.2.1").To16();
  EXPECT_TRUE(a.Equals(b));
  Instance empty1, empty2;
  // An explicitly assigned empty list must equal the default one.
  empty2.TrackScripts = {};
  EXPECT_TRUE(empty1.Equals(empty2));
}

// Parses an included file's text into a fresh Spec.
VRRP ParseSpec(const std::string& text) {
  // Keeps only the VRRP part of the spec. A parse error propagates as the thrown errors::Error.
  Spec s;
  s.UnmarshalText(text);
  return s.VRRP;
}

TEST(RoundTrip, DatalinkInstanceEqualsItsParsedText) {
  Instance built = testing::DatalinkInstance();
  VRRP v = ParseSpec(built.String());
  ASSERT_EQ(v.Instances.size(), 1u);
  // The file holds "192.0.2.100", read back with a 4-byte /32 mask; the
  // built instance holds a 16-byte all-ones mask: the same host address.
  EXPECT_TRUE(built.Equals(v.Instances[0]));
  EXPECT_TRUE(v.Instances[0].Equals(built));
  // Re-rendering the parsed instance gives the same text, so the mask form held in memory does not
  // reach the written file.
  EXPECT_EQ(v.Instances[0].String(), built.String());
}

TEST(RoundTrip, EveryBlockKind) {
  VRRP v;
  // Values with spaces ("/run/track file", "nginx -g") test that such words are written so they
  // read back whole. Empty values (GarpGroup{}, TrackGroup "tg2" with no members, a
  // LinkbeatInterface with an empty mode) must survive the round trip too.
  v.Scripts = {Script{"chk_web", "/usr/bin/curl -f http://localhost", 2, 3, 2, 3, -20, true, "nobody", "nogroup", true},
               Script{"chk_db", "/bin/true", 0, 0, 0, 0, 0, true, "", "", false}};
  v.TrackFiles = {TrackFile{"tf1", "/run/track file", 5, true, 10, true}, TrackFile{"tf2", "/run/f", {}, false, {}, true}};
  v.TrackProcesses = {TrackProcess{"tp1", {"nginx -g", "daemon"}, "partial", 0, true, 1, 3, 0.5, 2, 1, true}};
  v.BFDInstances = {BFDInstance{"bfd1", IP("192.0.2.9"), IP("192.0.2.1"), 10, 20, 1000, 3, true, 255, 64, 5,
                                false, -5, true, true, true}};
  SyncGroup g;
  g.Name = "sg1";
  g.Group = {"vi_full", "vrrp-dl1"};
  g.TrackInterfaces = {TrackRef{"eth0", 3, true}};
  g.TrackScripts = {TrackRef{"chk_web", 2, false}};
  g.TrackFiles = {TrackRef{"tf1", {}, true}};
  g.TrackProcesses = {TrackRef{"tp1", {}, {}}};
  g.TrackBFDs = {TrackRef{"bfd1", {}, {}}};
  g.Notify = NotifyConfig{};
  g.Notify->Fault = NotifyScript{"/bin/fault now", "root", "root"};
  g.NotifyPriorityChanges = false;
  g.SMTPAlert = true;
  g.GlobalTracking = true;
  g.SyncGroupTrackingWeight = true;
  v.SyncGroups = {g};
  v.GarpGroups = {GarpGroup{0.5, 0, "eth0", {"eth1", "eth2"}}, GarpGroup{}};
  v.InterfaceDelays = {InterfaceDelay{"eth0", 2, 3}, InterfaceDelay{"eth1", 0, 2.5}};
  v.LinkbeatInterfaces = {LinkbeatInterface{"eth0", "poll"}, LinkbeatInterface{"eth1", ""}};
  v.TrackGroups = {TrackGroup{"tg1", {"vi_full", "vrrp-dl1"}}, TrackGroup{"tg2", {}}};
  Instance full = testing::FullInstance();
  v.StaticAddresses = full.VirtualIPs;
  v.StaticRoutes = full.VirtualRoutes;
  v.StaticRules = full.VirtualRules;
  v.Instances = {full, testing::DatalinkInstance()};

  std::string text = v.String();
  VRRP back = ParseSpec(text);
  // Per-list checks come before the whole-spec Equals, so a failure names the block kind that
  // differs.
  EXPECT_TRUE(equalList(v.Scripts, back.Scripts));
  EXPECT_TRUE(equalList(v.TrackFiles, back.TrackFiles));
  EXPECT_TRUE(equalList(v.TrackProcesses, back.TrackProcesses));
  EXPECT_TRUE(equalList(v.BFDInstances, back.BFDInstances));
  EXPECT_TRUE(equalList(v.SyncGroups, back.SyncGroups));
  EXPECT_TRUE(equalList(v.GarpGroups, back.GarpGroups));
  EXPECT_TRUE(equalList(v.InterfaceDelays, back.InterfaceDelays));
  EXPECT_TRUE(equalList(v.LinkbeatInterfaces, back.LinkbeatInterfaces));
  EXPECT_TRUE(equalList(v.TrackGroups, back.TrackGroups));
  EXPECT_TRUE(equalList(v.StaticAddresses, back.StaticAddresses));
  EXPECT_TRUE(equalList(v.StaticRoutes, back.StaticRoutes));
  EXPECT_TRUE(equalList(v.StaticRules, back.StaticRules));
  // Bounded by both sizes so unequal counts never index past either list; a count mismatch is
  // caught by v.Equals below.
  for (size_t k = 0; k < v.Instances.size() && k < back.Instances.size(); ++k) {
    EXPECT_TRUE(v.Instances[k].Equals(back.Instances[k])) << k;
  }
  EXPECT_TRUE(v.Equals(back));
  // The parsed spec writes exactly the original text, so rendering is stable across a round trip.
  EXPECT_EQ(back.String(), text);
}

TEST(GlobalDefs, RoundTripThroughTheMainFile) {
  Configuration c;
  c.Global.UsePidDir = true;
  c.Global.ChildWaitTime = 5;
  c.Global.NetNamespace = "ns1";
  c.Global.Defs = testing::FullGlobalDefs();
  c.Includes = {IncludeConfig{"includer", "/etc/keepalived/vrrp/*.conf", {"vrrp_instance"}},
                IncludeConfig{"include", "/etc/keepalived/static_routes/*.conf", {"static_routes"}}};
  Configuration back;
  // Includes with targets are part of the round trip; the target list comes back from the include
  // line's trailing comment.
  back.UnmarshalText(c.String());
  // The lossy rows: names after an empty one shift left when read back.
  c.Global.Defs.VrrpIptables = VrrpIptables{"OUT", ""};
  c.Global.Defs.VrrpIPSets = VrrpIPSets{"s4", "s6", "nd", "", "", ""};
  EXPECT_TRUE(c.Equals(back)) << back.String();
}

TEST(Configuration, EngineMainFile) {
  // The include pattern is the vrrp directory's *.conf files. Its target list is written as a
  // trailing "# target=" comment, which keepalived skips as a comment.
  Configuration c = EngineConfiguration("/etc/keepalived/keepalived.conf");
  EXPECT_EQ(c.String(),
            "global_defs {\n    enable_dbus\n    script_user root\n    enable_script_security\n"
            "    dynamic_interfaces allow_if_changes\n"
            "    vrrp_version 3\n    vrrp_check_unicast_src\n}\n\n"
            "includer /etc/keepalived/vrrp/*.conf # target=vrrp_instance\n");
  EXPECT_NO_THROW(c.Validate());
  Configuration empty;
  // An empty configuration writes a single line feed.
  EXPECT_EQ(empty.String(), "\n");
}

TEST(Configuration, ValidateStopsAtFirstInclude) {
  Configuration c;
  c.Includes = {IncludeConfig{"includex", "/a", {}}, IncludeConfig{"include", "", {}}};
  // The message is checked and the error rethrown, so EXPECT_THROW still sees it. Only the first
  // include's bad mode is reported; the second include's empty path never is.
  EXPECT_THROW(
      {
        try {
          c.Validate();
        } catch (const errors::Error& e) {
          EXPECT_EQ(e.Message(), "invalid include mode: includex");
          throw;
        }
      },
      errors::Error);
  // The includes are still invalid, yet the message is about child_wait_time, so the global checks
  // run before the include checks.
  c.Global.ChildWaitTime = -1;
  try {
    c.Validate();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "child_wait_time must be non-negative");
  }
  // An empty word in the target list is reported with nothing after the colon.
  IncludeConfig t{"include", "/a", {"vrrp_instance", "", "track_file"}};
  try {
    t.Validate();
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "invalid include target: ");
  }
}

// The expected message fixes the order of reports: script checks, then each instance's references,
// then duplicate instance names, then sync group members.
TEST(VRRP, CrossBlockChecks) {
  VRRP v;
  v.Scripts = {Script{"s1", "", 0, 0, 0, 0, 0, false, "", "", false}, Script{"s2", "/x", 0, 0, 0, 0, 0, false, "", "", false}};
  Instance i1 = testing::DatalinkInstance("a");
  // "S2" is reported as undefined although "s2" exists, so script names are compared
  // case-sensitively.
  i1.TrackScripts = {TrackRef{"s2", {}, {}}, TrackRef{"S2", {}, {}}};
  // A second instance with the same name "a" is reported once, as duplicated.
  Instance i2 = testing::DatalinkInstance("a");
  SyncGroup g;
  g.Name = "g";
  g.Group = {"a", "b"};
  v.Instances = {i1, i2};
  v.SyncGroups = {g};
  try {
    v.Validate();
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(),
              "vrrp_script s1 command is required; vrrp_instance a track_script S2 is not defined; vrrp_instance a is "
              "duplicated; vrrp_sync_group g references undefined instance b");
  }
}

TEST(GlobalDefs, ValidateAndPresence) {
  GlobalDefs d;
  // A default GlobalDefs has no block, so render writes nothing.
  EXPECT_FALSE(hasGlobalDefs(d));
  std::string out;
  d.render(out);
  EXPECT_EQ(out, "");
  // out still holds the empty result of the first render, so the expected text is only the second
  // render's output.
  d.ScriptGroup = "g";  // writes nothing on its own, but the block exists
  EXPECT_TRUE(hasGlobalDefs(d));
  d.render(out);
  EXPECT_EQ(out, "global_defs {\n}\n\n");
  // Five invalid fields give five messages joined in row order. The affinity list holds two
  // negative values but yields one message.
  d.VrrpVersion = 1;
  d.SMTPConnectTimeout = -1;
  d.VrrpCpuAffinity = {-1, -2};
  d.StartupScript = NotifyScript{"", "root", ""};
  d.NotifyFifo = "/run/a\nb";
  try {
    throwIfAny(d.Check());
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(),
              "vrrp_version must be 2 or 3 (got 1); smtp_connect_timeout must be non-negative; vrrp_cpu_affinity must "
              "be non-negative; startup_script: notify script command is required when user/group set; global_defs "
              "notify_fifo must not contain a control character");
  }
  GlobalDefs a, b;
  // ScriptGroup writes no line, but Equals still compares it.
  b.ScriptGroup = "x";
  EXPECT_FALSE(a.Equals(b));
  a.VrrpMcastGroup4 = IP("224.0.0.18");
  b = a;
  // As with the instance, the 16-byte form of the multicast group is equal to the 4-byte form.
  b.VrrpMcastGroup4 = IP("224.0.0.18").To16();
  EXPECT_TRUE(a.Equals(b));
}

TEST(Entries, RenderForms) {
  Rule r;
  r.UIDStart = 100;
  r.UIDEnd = 50;
  // The range is rendered as given, start first, even when the end is lower; only Check refuses
  // it.
  EXPECT_EQ(renderRule(r), "uidrange 100-50");
  EXPECT_EQ(joinMessages(r.Check()), "rule uidrange end must be >= start");
  Route rt;
  rt.Via = {IP("0.0.0.0"), {}};
  rt.Nexthops = {NextHop{}, NextHop{}};
  EXPECT_EQ(joinMessages(rt.Check()),
            "route via address is required; nexthop requires via or dev; nexthop requires via or dev");
  EXPECT_EQ(renderRoute(Route{}), "");
  // An entry that writes nothing would be an empty line, which reads back as no entry.
  EXPECT_EQ(joinMessages(Route{}.Check()), "route entry is empty");
  EXPECT_EQ(joinMessages(Rule{}.Check()), "rule entry is empty");
}

}  // namespace
}  // namespace corvane::adapter::keepalived
