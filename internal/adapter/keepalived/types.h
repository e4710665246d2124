// The typed model of keepalived's configuration language: the main file
// (Configuration: root keys, global_defs, include lines) and the included
// files (Spec: one block collection VRRP of thirteen lists), with the VRRP
// instance and the small records that blocks share.
//
// Every record offers Validate (throws one errors::Error that lists every
// problem; Check gives the messages), Equals (field by field) and, for
// blocks and files, String/MarshalText (keepalived text; never fails). The
// readers of parser.cpp fill the same records back from text. Records are
// plain values: nothing is shared between copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/keepalived/primitives.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::keepalived {

// ---- VRRP state ----
enum class State : uint8_t { kInit = 0, kBackup = 1, kMaster = 2, kFault = 3, kDeleted = 97, kStop = 98 };
// The enumerators are 0 to 3, then 97 and 98, so a cast number such as 4 or 96 lands in the
// "unknown" case.
std::string String(State s);  // "unknown" for a value that names no state
// Tells the six enumerators apart from any other value of the uint8_t underlying type, which a
// static_cast can produce.
bool IsValid(State s);
// The state named exactly so ("INIT", ..., "STOP").
std::optional<State> StateByName(std::string_view name);
// A JSON number that names a state; throws "invalid state: %d" otherwise.
State StateFromJSONNumber(uint64_t v);

// Three values instead of a bool keep an absent setting (kUnset, the default of
// Instance::OldUnicastChecksum) apart from an explicit on or never.
enum class OldChecksumMode : uint8_t { kUnset = 0, kOn = 1, kNever = 2 };

// ---- shared records ----
struct NotifyScript {
  // Aggregate initialisation fills Command, User, Group in that order; the system test passes an
  // empty Group this way.
  std::string Command, User, Group;
  std::vector<std::string> Check() const;
  // The defaulted == compares the three strings in declaration order, so two scripts that differ
  // only in User are unequal.
  bool Equals(const NotifyScript& o) const { return *this == o; }
  bool operator==(const NotifyScript&) const = default;
};

struct NotifyConfig {
  // One optional script per event; an absent member and a present script of empty strings compare
  // unequal under the defaulted ==.
  std::optional<NotifyScript> Master, Backup, Fault, Stop, Notify, MasterRxLowerPri, Deleted;
  std::vector<std::string> Check() const;
  bool Equals(const NotifyConfig& o) const { return *this == o; }
  bool operator==(const NotifyConfig&) const = default;
};

struct GarpExtra {
  bool All = false;
  // Compared with exact double equality by the defaulted ==, with no tolerance.
  double Interval = 0;
  std::vector<std::string> Check() const;
  bool Equals(const GarpExtra& o) const { return *this == o; }
  bool operator==(const GarpExtra&) const = default;
};

struct TrackRef {
  std::string Name;
  // Weight and Reverse are optional so that an unset value differs from an explicit 0 or false.
  std::optional<int64_t> Weight;
  std::optional<bool> Reverse;
  std::vector<std::string> Check() const;
  bool Equals(const TrackRef& o) const { return *this == o; }
  bool operator==(const TrackRef&) const = default;
};

struct Authentication {
  std::string Type, Pass;
  std::vector<std::string> Check() const;
  bool Equals(const Authentication& o) const { return *this == o; }
  bool operator==(const Authentication&) const = default;
};

struct UseVMAC {
  std::string Name;
  bool NameKeyword = false;
  net::HardwareAddr MAC;
  bool NetlinkNotifyMsg = false;
  std::string Group;
  std::vector<std::string> Check() const;
  bool Equals(const UseVMAC& o) const;
  // Here == forwards to the out-of-line Equals instead of being defaulted, so equalOpt and == give
  // the same answer for this record and the others below that do the same.
  bool operator==(const UseVMAC& o) const { return Equals(o); }
};

struct UseIPvlan {
  std::string Name;
  bool NameKeyword = false;
  net::IP Address;
  std::string Mode, Group;
  std::vector<std::string> Check() const;
  bool Equals(const UseIPvlan& o) const;
  bool operator==(const UseIPvlan& o) const { return Equals(o); }
};

// The system test builds one with both TTL bounds empty; an absent bound differs from any number.
struct UnicastPeer {
  net::IP Address;
  std::optional<int64_t> MinTTL, MaxTTL;
  std::vector<std::string> Check() const;
  bool Equals(const UnicastPeer& o) const;
  bool operator==(const UnicastPeer& o) const { return Equals(o); }
};

struct Unicast {
  net::IP Source;
  // Peers keep the order in which they were given.
  std::vector<UnicastPeer> Peers;
  std::vector<std::string> Check() const;
  bool Equals(const Unicast& o) const;
  bool operator==(const Unicast& o) const { return Equals(o); }
};

// ---- addresses, routes and rules (one entry line each) ----
struct Address {
  net::IPNet IP;
  net::IP Broadcast;
  std::string Dev;
  bool UseVMAC = false;
  std::string Scope, Label;
  net::IP Peer;
  bool Home = false, NoDAD = false, ManageTempAddr = false, NoPrefixRoute = false, AutoJoin = false,
       NoTrack = false;
  // Optional, unlike the string fields around it, so an empty value can still be told from an
  // absent one.
  std::optional<std::string> PreferredLft;
  // Address, Route and Rule each carry a TrackGroup string and a NoTrack flag.
  std::string TrackGroup;
  std::vector<std::string> Check() const;
  bool Equals(const Address& o) const;
  bool operator==(const Address& o) const { return Equals(o); }
};

struct NextHop {
  net::IP Via;
  std::string Dev;
  bool Onlink = false;
  std::optional<int64_t> Weight;
  std::vector<std::string> Check() const;
  bool Equals(const NextHop& o) const;
  bool operator==(const NextHop& o) const { return Equals(o); }
};

struct Route {
  std::string Family, Type;
  net::IP Src;
  std::optional<net::IPNet> Dst;
  // Route has a plain list of Via gateways and, separately, Nexthops that each bring their own
  // Via, Dev, Onlink and Weight.
  std::vector<net::IP> Via;
  std::string Dev, Scope, Table, Tos, Protocol;
  // Each numeric attribute is optional, so an absent value differs from any number, 0 included.
  std::optional<int64_t> Priority, MTU, HopLimit, AdvMSS, RTT, RTTVar, Reordering, Window, Cwnd, Ssthresh, Lock;
  std::string Realms;
  std::optional<int64_t> RtoMin, InitCwnd, InitRwnd;
  std::string VRF;
  std::vector<std::string> Features;
  bool Append = false, Onlink = false;
  std::optional<int64_t> Weight;
  std::vector<NextHop> Nexthops;
  std::string TrackGroup;
  bool NoTrack = false;
  std::vector<std::string> Check() const;
  bool Equals(const Route& o) const;
  bool operator==(const Route& o) const { return Equals(o); }
};

struct Rule {
  std::string Family;
  std::optional<net::IPNet> From, To;
  std::string Table, IIF, OIF, Tos;
  // Value and mask are unsigned 32-bit and optional each on its own.
  std::optional<uint32_t> FWMarkValue, FWMarkMask;
  std::optional<int64_t> Preference;
  std::string Realms;
  // Range fields come in start/end pairs (UIDStart/UIDEnd here, the port pairs below), the shape
  // renderRange takes: an int64_t start and an optional end.
  std::optional<int64_t> Goto, UIDStart, UIDEnd;
  bool L3MDev = false;
  std::optional<int64_t> Protocol;
  std::string IPProto;
  std::optional<int64_t> SportStart, SportEnd, DportStart, DportEnd;
  std::string TrackGroup;
  bool NoTrack = false;
  std::vector<std::string> Check() const;
  bool Equals(const Rule& o) const;
  bool operator==(const Rule& o) const { return Equals(o); }
};

// Entry renderers give one line each; the block renderers below write whole keyword blocks at an
// indent level into the caller's string.
std::string renderAddress(const Address& a);
std::string renderRoute(const Route& r);
// Unlike the other entry renderers, returns a list of strings rather than a single line.
std::vector<std::string> renderNextHop(const NextHop& h);
std::string renderRule(const Rule& r);
std::string renderRange(int64_t start, const std::optional<int64_t>& end);
void renderAddressBlockIndent(std::string& out, int level, std::string_view keyword, const std::vector<Address>& l);
void renderRouteBlockIndent(std::string& out, int level, std::string_view keyword, const std::vector<Route>& l);
void renderRuleBlockIndent(std::string& out, int level, std::string_view keyword, const std::vector<Rule>& l);

// ---- the VRRP instance ----
struct Instance {
  std::string Name;
  // The member is named State, which hides the enum type inside the struct, so the type is spelled
  // keepalived::State; UseVMAC, UseIPvlan, Authentication and Unicast below are qualified for the
  // same reason.
  keepalived::State State = keepalived::State::kInit;
  std::string Interface;
  std::string VRF;
  std::optional<keepalived::UseVMAC> UseVMAC;
  bool UseVMACAddr = false;
  bool VMACXmitBase = false;
  std::optional<keepalived::UseIPvlan> UseIPvlan;
  bool NativeIPv6 = false;
  bool DontTrackPrimary = false;
  bool TrackSrcIP = false;
  // Plain int64_t fields default to 0; the system test gives both daemons VirtualRouterID 51 so
  // they form one virtual router.
  int64_t VirtualRouterID = 0;
  int64_t Priority = 0;
  // A double, so fractional intervals such as the test's 0.5 are kept.
  double AdvertInt = 0;
  bool Preempt = false;
  bool Nopreempt = false;
  double PreemptDelay = 0;
  std::optional<keepalived::Authentication> Authentication;
  std::optional<keepalived::Unicast> Unicast;
  bool UnicastNoPeer = false;
  std::optional<int64_t> UnicastTTL;
  OldChecksumMode OldUnicastChecksum = OldChecksumMode::kUnset;
  std::optional<bool> V3ChecksumAsV2;
  // Five parallel reference lists of TrackRef, each entry with its own optional Weight and
  // Reverse; SyncGroup carries the same five.
  std::vector<TrackRef> TrackInterfaces, TrackScripts, TrackFiles, TrackProcesses, TrackBFDs;
  net::IP McastSrcIP, McastDstIP;
  bool CheckUnicastSrc = false;
  int64_t Version = 0;
  // Optional per instance, whereas the GlobalDefs fields of similar names are plain values that
  // default to 0.
  std::optional<double> GarpMasterDelay;
  std::optional<int64_t> GarpMasterRepeat;
  std::optional<double> GarpLowerPrioDelay;
  std::optional<int64_t> GarpLowerPrioRepeat;
  std::optional<double> GarpMasterRefresh;
  std::optional<int64_t> GarpMasterRefreshRepeat;
  std::optional<GarpExtra> GarpExtraIf;
  std::optional<int64_t> DownTimerAdverts, ThreadTimerExpired;
  std::optional<bool> LowerPrioNoAdvert, HigherPrioSendAdvert, SkipCheckAdvAddr, StrictMode;
  std::optional<int64_t> Debug;
  std::optional<bool> AcceptMode;
  std::optional<NotifyConfig> Notify;
  std::optional<bool> NotifyPriorityChanges, SMTPAlert;
  std::optional<int64_t> KernelRxBufSize;
  bool LinkbeatUsePolling = false;
  bool NoVirtualIP = false;
  bool PromoteSecondaries = false;
  std::vector<Address> VirtualIPs, VirtualIPExcluded;
  std::vector<Route> VirtualRoutes;
  std::vector<Rule> VirtualRules;

  std::string String() const;
  std::string MarshalText() const { return String(); }
  std::vector<std::string> Check() const;
  void Validate() const;
  bool Equals(const Instance& o) const;
  // One line of a "vrrp_instance" block (throws on an unknown keyword).
  void parseFields(const Words& w);
  void parseAuthFields(const Words& w);
};

// True for a name that can be an instance file's name and a header word.
bool validInstanceName(std::string_view name);

// ---- scripts and tracking blocks ----
struct Script {
  std::string Name, Command;
  double Interval = 0, Timeout = 0;
  int64_t Rise = 0, Fall = 0, Weight = 0;
  bool Reverse = false;
  std::string User, Group;
  bool InitFail = false;
  std::string String() const;
  std::vector<std::string> Check() const;
  bool Equals(const Script& o) const;
  void parseFields(const Words& w);
};

struct TrackFile {
  std::string Name, File;
  std::optional<int64_t> Weight;
  bool WeightReverse = false;
  std::optional<int64_t> InitFileValue;
  bool InitFileOverwrite = false;
  std::string String() const;
  std::vector<std::string> Check() const;
  bool Equals(const TrackFile& o) const;
  void parseFields(const Words& w);
};

struct TrackProcess {
  std::string Name;
  std::vector<std::string> Process;
  std::string ParamMatch;
  std::optional<int64_t> Weight;
  bool WeightReverse = false;
  std::optional<int64_t> Quorum, QuorumMax;
  // Optional doubles, so fractions are kept and an absent delay differs from 0.
  std::optional<double> ForkDelay, TerminateDelay, Delay;
  bool FullCommand = false;
  std::string String() const;
  std::vector<std::string> Check() const;
  bool Equals(const TrackProcess& o) const;
  void parseFields(const Words& w);
};

struct TrackGroup {
  std::string Name;
  std::vector<std::string> Group;
  std::string String() const;
  std::vector<std::string> Check() const;
  // Both fields compared directly; the Group comparison depends on order.
  bool Equals(const TrackGroup& o) const { return Name == o.Name && Group == o.Group; }
  void parseFields(const Words& w);
};

// ---- sync groups, BFD, garp groups, interface delays, linkbeat ----
struct SyncGroup {
  std::string Name;
  std::vector<std::string> Group;
  // The same five TrackRef lists as Instance, with Notify and the two notify flags shaped the same
  // way too.
  std::vector<TrackRef> TrackInterfaces, TrackScripts, TrackFiles, TrackProcesses, TrackBFDs;
  std::optional<NotifyConfig> Notify;
  std::optional<bool> NotifyPriorityChanges, SMTPAlert;
  bool GlobalTracking = false, SyncGroupTrackingWeight = false;
  std::string String() const;
  std::vector<std::string> Check() const;
  bool Equals(const SyncGroup& o) const;
  void parseFields(const Words& w);
};

struct BFDInstance {
  std::string Name;
  net::IP NeighborIP, SourceIP;
  // Timer values are doubles; Multiplier alone is an integer.
  double MinRx = 0, MinTx = 0, IdleTx = 0;
  int64_t Multiplier = 0;
  bool Passive = false;
  std::optional<int64_t> TTL, HopLimit, MaxHops;
  std::optional<bool> Multihop;
  std::optional<int64_t> Weight;
  bool WeightReverse = false, Vrrp = false, Checker = false;
  std::string String() const;
  std::vector<std::string> Check() const;
  bool Equals(const BFDInstance& o) const;
  void parseFields(const Words& w);
};

struct GarpGroup {
  std::optional<double> GarpInterval, GnaInterval;
  std::string Interface;
  // A single Interface and a list Interfaces sit side by side in one record.
  std::vector<std::string> Interfaces;
  std::string String() const;
  std::vector<std::string> Check() const;
  bool Equals(const GarpGroup& o) const;
  void parseFields(const Words& w);
};

// InterfaceDelay and LinkbeatInterface have no String and no parseFields: the lists are rendered
// by renderInterfaceDelays and renderLinkbeatInterfaces and read by Spec's two parse methods.
struct InterfaceDelay {
  std::string Name;
  double DownDelay = 0, UpDelay = 0;
  std::vector<std::string> Check() const;
  // Exact comparison of the two doubles, with no tolerance.
  bool Equals(const InterfaceDelay& o) const {
    return Name == o.Name && DownDelay == o.DownDelay && UpDelay == o.UpDelay;
  }
};

struct LinkbeatInterface {
  std::string Name, Mode;
  std::vector<std::string> Check() const;
  bool Equals(const LinkbeatInterface& o) const { return Name == o.Name && Mode == o.Mode; }
};

void renderInterfaceDelays(std::string& out, const std::vector<InterfaceDelay>& l);
void renderLinkbeatInterfaces(std::string& out, const std::vector<LinkbeatInterface>& l);

// ---- global_defs ----
struct VrrpIptables {
  std::string InputChain, OutputChain;
  bool Equals(const VrrpIptables& o) const { return *this == o; }
  bool operator==(const VrrpIptables&) const = default;
};
struct VrrpIPSets {
  std::string Set, Set6, SetIf6, SetIgmp, SetMld, SetVmacND;
  bool Equals(const VrrpIPSets& o) const { return *this == o; }
  bool operator==(const VrrpIPSets&) const = default;
};
struct NftablesConfig {
  std::string Table;
  std::optional<int64_t> Priority;
  bool Counters = false, IfIndex = false;
  bool Equals(const NftablesConfig& o) const { return *this == o; }
  bool operator==(const NftablesConfig&) const = default;
};

// Lives inside Global as Defs; optional members keep an unset setting apart from a written false
// or 0, while plain members default to 0, false or empty.
struct GlobalDefs {
  std::string TmpConfigDirectory, ConfigSaveDir;
  bool ProcessNames = false;
  std::string ProcessName, VrrpProcessName, CheckerProcessName, BfdProcessName;
  std::optional<bool> UseSymlinkPaths;
  std::optional<NotifyScript> StartupScript;
  int64_t StartupScriptTimeout = 0;
  std::optional<NotifyScript> ShutdownScript;
  int64_t ShutdownScriptTimeout = 0;
  std::vector<std::string> NotificationEmail;
  std::string NotificationEmailFrom, SMTPServer, SMTPHeloName;
  int64_t SMTPConnectTimeout = 0;
  std::optional<bool> SMTPAlert, SMTPAlertVRRP, SMTPAlertChecker, CheckerLogAllFailures;
  bool NoEmailFaults = false;
  std::string RouterID, DefaultInterface;
  bool EnableDBus = false;
  std::string DBusServiceName, DBusNoInterfaceName, ScriptUser, ScriptGroup;
  bool EnableScriptSecurity = false;
  std::string NotifyFifo, NotifyFifoUser, NotifyFifoGroup;
  std::string NotifyFifoScript, NotifyFifoScriptUser, NotifyFifoScriptGroup;
  std::string VrrpNotifyFifo, VrrpNotifyFifoUser, VrrpNotifyFifoGroup;
  std::string VrrpNotifyScript, VrrpNotifyScriptUser, VrrpNotifyScriptGroup;
  std::string LvsNotifyFifo, LvsNotifyFifoUser, LvsNotifyFifoGroup;
  std::string LvsNotifyScript, LvsNotifyScriptUser, LvsNotifyScriptGroup;
  std::optional<bool> VrrpNotifyPriorityChanges;
  bool FifoWriteVRRPStatesOnReload = false;
  bool DynamicInterfaces = false, AllowIfChanges = false;
  int64_t VrrpNetlinkCmdRcvBufs = 0;
  std::optional<bool> VrrpNetlinkCmdRcvBufsForce;
  int64_t VrrpNetlinkMonitorRcvBufs = 0;
  std::optional<bool> VrrpNetlinkMonitorRcvBufsForce;
  int64_t ProcessMonitorRcvBufs = 0;
  std::optional<bool> ProcessMonitorRcvBufsForce;
  std::string VrrpRxBufsPolicy;
  int64_t VrrpRxBufsMultiplier = 0;
  double VrrpStartupDelay = 0, VrrpDelayAfterBoot = 0;
  bool LogUnknownVRIDs = false;
  std::optional<bool> VrrpOwnerIgnoreAdverts;
  std::string VmacPrefix, VmacAddrPrefix, Umask;
  // Optional unsigned 32-bit, so an absent seed differs from a seed of 0.
  std::optional<uint32_t> RandomSeed;
  int64_t VrrpGarpMasterRepeat = 0;
  double VrrpGarpMasterDelay = 0;
  int64_t VrrpGarpLowerPrioRepeat = 0;
  double VrrpGarpLowerPrioDelay = 0, VrrpGarpMasterRefresh = 0;
  int64_t VrrpGarpMasterRefreshRepeat = 0;
  double VrrpGarpInterval = 0, VrrpGnaInterval = 0;
  std::optional<bool> VrrpMinGarp;
  std::optional<GarpExtra> VrrpGarpExtraIf;
  int64_t VrrpDownTimerAdverts = 0;
  std::optional<bool> VrrpLowerPrioNoAdvert, VrrpHigherPrioSendAdvert;
  int64_t VrrpVersion = 0;
  std::optional<bool> V3ChecksumAsV2;
  net::IP VrrpMcastGroup4, VrrpMcastGroup6;
  std::optional<keepalived::VrrpIptables> VrrpIptables;
  std::optional<keepalived::VrrpIPSets> VrrpIPSets;
  std::optional<NftablesConfig> Nftables;
  bool DisableLocalIGMP = false, VrrpCheckUnicastSrc = false, VrrpSkipCheckAdvAddr = false, VrrpStrict = false;
  std::optional<int64_t> MaxAutoPriority;
  int64_t MinAutoPriorityDelay = 0;
  int64_t VrrpPriority = 0;
  bool VrrpNoSwap = false;
  std::vector<int64_t> VrrpCpuAffinity;
  int64_t VrrpRtPriority = 0, VrrpRlimitRTTime = 0;
  // Optional string, so an empty value stays distinct from no setting.
  std::optional<std::string> ReloadCheckConfig;
  std::string ReloadTimeFile;
  std::optional<int64_t> ReloadRepeat;
  std::string ReloadFile;
  std::vector<std::string> IncludeCheck;
  std::optional<bool> DataUseInstance;
  std::optional<int64_t> JsonVersion;
  std::string IprouteUsrDir, IprouteEtcDir, StateDumpFile, StatsDumpFile, JSONDumpFile;

  void render(std::string& out) const;
  std::vector<std::string> Check() const;
  bool Equals(const GlobalDefs& o) const;
  void parseFields(const Words& w);
};
bool hasGlobalDefs(const GlobalDefs& d);
// The number of rows of the global_defs table (one per field).
size_t globalDefsRows();
size_t instanceRows();

// ---- main file ----
struct Global {
  std::string NetNamespace, NetNamespaceIPVS;
  bool NamespaceWithIPSets = false, UsePidDir = false;
  std::string Instance;
  int64_t ChildWaitTime = 0;
  bool LinkbeatUsePolling = false;
  // Root keys and the global_defs block travel in one record; String and renderRoot are separate
  // renderers.
  GlobalDefs Defs;
  std::string String() const;
  void renderRoot(std::string& out) const;
  std::vector<std::string> Check() const;
  bool Equals(const Global& o) const;
  void parseFields(const Words& w);
};
bool hasGlobalRoot(const Global& g);

bool isIncludeMode(std::string_view w);
bool isIncludeTarget(std::string_view w);

struct IncludeConfig {
  std::string Mode;
  std::string Path;
  std::vector<std::string> Targets;
  void Validate() const;
  bool Equals(const IncludeConfig& o) const { return Mode == o.Mode && Path == o.Path && Targets == o.Targets; }
  // Reads the raw line as a string_view, unlike the record readers that take Words.
  void parseLine(std::string_view raw);
};

struct Configuration {
  keepalived::Global Global;
  std::vector<IncludeConfig> Includes;
  std::string String() const;
  std::string MarshalText() const { return String(); }
  void Validate() const;
  bool Equals(const Configuration& o) const;
  void UnmarshalText(std::string_view text);
};

// ---- included files ----
struct VRRP {
  std::vector<Script> Scripts;
  std::vector<TrackFile> TrackFiles;
  std::vector<TrackProcess> TrackProcesses;
  std::vector<BFDInstance> BFDInstances;
  std::vector<SyncGroup> SyncGroups;
  std::vector<GarpGroup> GarpGroups;
  std::vector<InterfaceDelay> InterfaceDelays;
  std::vector<LinkbeatInterface> LinkbeatInterfaces;
  std::vector<TrackGroup> TrackGroups;
  std::vector<Address> StaticAddresses;
  std::vector<Route> StaticRoutes;
  std::vector<Rule> StaticRules;
  std::vector<Instance> Instances;
  std::string String() const;
  std::string MarshalText() const { return String(); }
  std::vector<std::string> Check() const;
  void Validate() const;
  bool Equals(const VRRP& o) const;
};

struct Spec {
  keepalived::VRRP VRRP;
  // All three members of Spec hand off to the VRRP record; MarshalText returns VRRP's String.
  void Validate() const { VRRP.Validate(); }
  bool Equals(const Spec& o) const { return VRRP.Equals(o.VRRP); }
  std::string MarshalText() const { return VRRP.String(); }
  // Interface delays and linkbeat interfaces are read here, since their records have no
  // parseFields of their own.
  void parseInterfaceDelayFields(const Words& w);
  void parseLinkbeatInterfaceFields(const Words& w);
  void UnmarshalText(std::string_view text);
};

// Element-wise equality of two lists by the elements' Equals.
template <class T>
bool equalList(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes first, then pairwise by index, so lists [a, b] and [b, a] are unequal even though they
  // hold the same records.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}
template <class T>
bool equalOpt(const std::optional<T>& a, const std::optional<T>& b) {
  // Both absent is equal and one absent is unequal; Equals is called only when both hold a value.
  if (a.has_value() != b.has_value()) return false;
  // !a short-circuits, so *b is never dereferenced when both are empty.
  return !a || a->Equals(*b);
}
// "; "-joined messages; throws them as one error when there are any.
std::string joinMessages(const std::vector<std::string>& m);
void throwIfAny(const std::vector<std::string>& m);

}  // namespace corvane::adapter::keepalived
