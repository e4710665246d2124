/*
 * Checks the keepalived text reader from the lexer up. It covers how a line splits into code,
 * comment and words, and how a line error names its number and trimmed text. It checks which
 * inputs Configuration and Spec refuse and with which message, the line length limit, and the
 * target words read from include lines. It also checks where odd instance values land, and that a
 * rendered VRRP section reads back equal. MainErr and SpecErr reduce each parse to its thrown
 * message, so every case table compares one string.
 */
#include <gtest/gtest.h>

#include "internal/adapter/keepalived/lines.h"
#include "internal/adapter/keepalived/types.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

// Parses text as the main Configuration and returns the errors::Error message, or "" when nothing
// is thrown. Only that error type is caught, so any other exception fails the test instead of
// reading as a message.
std::string MainErr(const std::string& text) {
  Configuration c;
  try {
    c.UnmarshalText(text);
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}

// Same as MainErr, but through Spec, the reader the included-file cases use.
std::string SpecErr(const std::string& text) {
  Spec s;
  try {
    s.UnmarshalText(text);
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}

// A '#' or '!' starts a comment: the code keeps its trailing space, and the comment comes back
// without its marker and leading blank. A '#' inside double quotes starts no comment.
TEST(Lexer, CommentsAndWords) {
  auto [code, comment] = splitLineAndComment("priority 100 # primary");
  EXPECT_EQ(code, "priority 100 ");
  EXPECT_EQ(comment, "primary");
  EXPECT_EQ(splitLineAndComment("x!y").first, "x");
  EXPECT_EQ(splitLineAndComment("a \"#b\" c").second, "");
  // Quotes group a word with its blanks and then vanish, and tabs and runs of spaces split alike.
  EXPECT_EQ(splitFields("notify  \"/usr/bin/x y\"\targ"), (Words{"notify", "/usr/bin/x y", "arg"}));
  // An empty quoted word yields no word at all, and an unclosed quote runs to the end of the line.
  EXPECT_EQ(splitFields("\"\""), Words{});
  EXPECT_EQ(splitFields("a \"b c"), (Words{"a", "b c"}));
  // Quoted and unquoted pieces with no blank between them join into one word.
  EXPECT_EQ(splitFields("a\"b\"c"), (Words{"abc"}));
  // An invalid byte reads as U+FFFD (three bytes), and non-ASCII white space such as U+00A0 splits
  // words too.
  EXPECT_EQ(splitFields("a\xff"), (Words{"a\xef\xbf\xbd"}));
  EXPECT_EQ(splitFields("a\xc2\xa0" "b"), (Words{"a", "b"}));  // U+00A0 separates
}

// lineErrAt trims the line for the message and wraps the cause, so errors::Is still finds the
// original. A blank line drops the text part and leaves "line N: cause".
TEST(Lexer, LineErrors) {
  auto cause = errors::Error("boom");
  auto e = lineErrAt(7, "  virtual_router_id 300  ", cause);
  EXPECT_EQ(e.Message(), "line 7: virtual_router_id 300: boom");
  EXPECT_TRUE(errors::Is(e, cause));
  EXPECT_EQ(lineErrAt(7, "   ", cause).Message(), "line 7: boom");
}

TEST(Parser, MainFileErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"# c\n\nbogus 1\n", "line 3: bogus 1: unknown global directive: bogus"},
      {"vrrp_instance x { # here\n", "line 1: vrrp_instance x { # here: unsupported block in main config: vrrp_instance"},
      {"global_defs\n{\n", "line 1: global_defs: unknown global directive: global_defs"},
      {"notification_email {\na b\n}\n", "line 2: a b: invalid notification_email entry: a b"},
      {"include /a /b\n", "line 1: include /a /b: invalid include directive: include /a /b"},
      {"Include /a\n", "line 1: Include /a: unknown global directive: Include"},
      {"global_defs {\n  net_namespace x\n}\n", "line 2: net_namespace x: unknown global_defs option: net_namespace"},
      {"global_defs {\n  smtp_alert maybe\n}\n",
       "line 2: smtp_alert maybe: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {"}\nglobal_defs {\n enable_dbus\n", ""},  // unbalanced braces are no error
      {"child_wait_time x\ninstance\n", ""},
  };
  // Streaming the input text after the comparison names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(MainErr(c.text), c.want) << c.text;
}

// In included files, a block that needs a name fails without one, and a known keyword without its
// brace is refused as a directive. Entries are checked one by one with their own line as context.
// A block left unclosed at the end of the text is dropped without an error. A virtual_ipaddress
// block at top level is not read, so its bad entry goes unnoticed. A top-level track_script
// weight, however, goes through the strict integer reader.
TEST(Parser, IncludedFileErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"vrrp_instance {\n", "line 1: vrrp_instance {: vrrp_instance name is missing"},
      {"vrrp_instance v {\n  bogus 1\n}\n", "line 2: bogus 1: unknown vrrp_instance directive: bogus"},
      {"vrrp_instance v {\n  virtual_ipaddress\n}\n",
       "line 2: virtual_ipaddress: unknown vrrp_instance directive: virtual_ipaddress"},
      {"global_defs {\n", "line 1: global_defs {: unknown block: global_defs"},
      {"vrrp_instance v\n", "line 1: vrrp_instance v: unsupported directive in included config: vrrp_instance v"},
      {"vrrp_sync_group g {\n group {\n  a b\n }\n}\n", "line 3: a b: invalid group entry: a b"},
      {"track_group t {\n  x\n}\n", "line 2: x: unknown track_group directive: x"},
      {"vrrp_track_process {\n", "line 1: vrrp_track_process {: vrrp_track_process name is missing"},
      {"vrrp_instance v {\n track_interface {\n  eth0 noreverse\n }\n}\n",
       "line 3: eth0 noreverse: noreverse is not supported for eth0"},
      {"vrrp_instance v {\n track_script {\n  s weight\n }\n}\n", "line 3: s weight: track weight is missing"},
      {"vrrp_instance v {\n virtual_ipaddress {\n  10.0.0.1/24 dev\n }\n}\n",
       "line 3: 10.0.0.1/24 dev: dev is missing"},
      {"vrrp_instance v {\n virtual_ipaddress {\n  bogus\n }\n}\n", "line 3: bogus: invalid ip: bogus"},
      {"static_routes {\n 10.0.0.0/8 via 192.0.2.1 metric 5\n}\n",
       "line 2: 10.0.0.0/8 via 192.0.2.1 metric 5: invalid route option: metric"},
      {"static_rules {\n 10.0.0.0/8\n}\n", "line 2: 10.0.0.0/8: invalid rule option: 10.0.0.0/8"},
      {"vrrp_instance v {\n unicast_peer {\n  192.0.2.7 max_ttl abc\n }\n}\n",
       "line 3: 192.0.2.7 max_ttl abc: invalid unicast_peer entry: 192.0.2.7 max_ttl abc"},
      {"interface_up_down_delays {\n eth0\n}\n", "line 2: eth0: invalid interface delay entry: eth0"},
      {"include /x.conf\nvrrp_instance v {\n", ""},  // never closed: dropped silently
      {"virtual_ipaddress {\n bogus\n}\n", ""},       // outside an instance: not read
      {"track_script {\n s weight x\n}\n", "line 2: s weight x: strconv.ParseInt: parsing \"x\": invalid syntax"},
  };
  // Each case runs on a fresh Spec, so no case sees what an earlier one read.
  for (const auto& c : cases) EXPECT_EQ(SpecErr(c.text), c.want) << c.text;
}

TEST(Parser, LineLengthLimit) {
  // The second line is 4 spaces plus "interface " (14 bytes) and 65535 − 14 letters, so it is
  // exactly 65535 bytes, the longest line accepted.
  std::string ok = "vrrp_instance v {\n    interface " + std::string(65535 - 14, 'e') + "\n}\n";
  Spec s;
  EXPECT_NO_THROW(s.UnmarshalText(ok));
  ASSERT_EQ(s.VRRP.Instances.size(), 1u);
  std::string bad = "vrrp_instance v {\n    interface " + std::string(65536 - 14, 'e') + "\n}\n";
  EXPECT_EQ(SpecErr(bad), "line 2 is longer than 65535 bytes");
}

// A "target=" word in the comment is matched in any case, split at commas and lower-cased, with
// unknown names and a trailing ';' dropped. Without such a word, a known block name in the path
// gives the target (TRACK_FILE folds to track_file), and a path naming none gives no target. In
// the last case, neither "target=foo" nor the "keepalived.target=" word yields a known name, and
// the path's vrrp_script is what comes back.
TEST(Parser, IncludeLines) {
  struct Case {
    const char* line;
    std::vector<std::string> targets;
  } cases[] = {
      {"include /etc/keepalived/vrrp/*.conf # target=vrrp_instance", {"vrrp_instance"}},
      {"includer /etc/keepalived/static_routes/*.conf", {"static_routes"}},
      {"include /etc/keepalived/conf.d/TRACK_FILE.conf", {"track_file"}},
      {"include /etc/keepalived/vrrp/*.conf", {}},
      {"include /x # see below target=Garp_Group,foo,vrrp_script;", {"garp_group", "vrrp_script"}},
      {"include /x # TARGET=vrrp_script", {"vrrp_script"}},
      {"include /vrrp_script/x # target=foo keepalived.target=track_file", {"vrrp_script"}},
  };
  for (const auto& c : cases) {
    IncludeConfig inc;
    inc.parseLine(c.line);
    EXPECT_EQ(inc.Targets, c.targets) << c.line;
  }
  // An includer line inside global_defs is still collected into Includes, and it keeps "includer"
  // as its Mode.
  Configuration cfg;
  cfg.UnmarshalText("global_defs {\n  includer /a/*.conf\n}\n");
  ASSERT_EQ(cfg.Includes.size(), 1u);
  EXPECT_EQ(cfg.Includes[0].Mode, "includer");
}

// Values that do not read raise no error here. A non-numeric priority leaves 0, "state backup"
// leaves kInit, and a negative advert_int is kept. Addresses with a prefix or no address form
// leave the field empty. The later no_accept overrides accept, and an empty authentication block
// sets nothing.
TEST(Parser, InstanceValues) {
  Spec s;
  s.UnmarshalText(
      "vrrp_instance v {\n"
      "  priority x\n  advert_int -1\n  state backup\n  strict_mode false\n  notify_master\n"
      "  notify_backup /bin/x arg\n  accept\n  no_accept\n  mcast_src_ip 10.0.0.1/24\n"
      "  unicast_src_ip nope\n  old_unicast_checksum NEVER\n  garp_extra_if 1.5 all\n"
      "  use_vmac name vrrp.51 02:00:5e:00:01:33 netlink_notify_msg group g1\n"
      "  authentication {\n  }\n"
      "}\n");
  ASSERT_EQ(s.VRRP.Instances.size(), 1u);
  const auto& i = s.VRRP.Instances[0];
  EXPECT_EQ(i.Priority, 0);
  EXPECT_EQ(i.AdvertInt, -1);
  EXPECT_EQ(i.State, State::kInit);
  EXPECT_EQ(i.StrictMode, false);
  ASSERT_TRUE(i.Notify);
  EXPECT_FALSE(i.Notify->Master);
  // The words after the script path fill the second field, and the third stays empty.
  EXPECT_EQ(i.Notify->Backup, (NotifyScript{"/bin/x", "arg", ""}));
  EXPECT_EQ(i.AcceptMode, false);
  EXPECT_TRUE(i.McastSrcIP.empty());
  ASSERT_TRUE(i.Unicast);
  EXPECT_TRUE(i.Unicast->Source.empty());
  EXPECT_EQ(i.OldUnicastChecksum, OldChecksumMode::kOn);
  // The word "all" sets the first member and the number the second.
  EXPECT_EQ(i.GarpExtraIf, (GarpExtra{true, 1.5}));
  ASSERT_TRUE(i.UseVMAC);
  // The use_vmac line renders back word for word, in the order it was read.
  EXPECT_EQ(renderUseVMAC(*i.UseVMAC), "use_vmac name vrrp.51 02:00:5e:00:01:33 netlink_notify_msg group g1");
  EXPECT_FALSE(i.Authentication);
}

// Exercises sync group and static entry parsing. notify_backup takes script, user and group words,
// and a track_script entry reads name, weight and the reverse flag. "default" is the IPv4 zero
// network, and route features collect in order while the table stays text. A route can list
// several nexthops. A rule renders its hex fwmark in decimal, writes uidrange before sport
// whatever the input order, and keeps a reversed port range as given.
TEST(Parser, SyncGroupAndEntries) {
  Spec s;
  s.UnmarshalText(
      "vrrp_sync_group g {\n group {\n  vi1\n }\n notify_master\n notify_backup /x root wheel\n"
      " smtp_alert false\n track_script {\n  chk weight -20 reverse\n }\n}\n"
      "static_ipaddress {\n ::ffff:10.0.0.5/64 dev eth0\n default\n}\n"
      "static_routes {\n 10.0.0.0/8 features ecn blackhole table 5\n"
      " 10.0.0.0/8 nexthop via 192.0.2.1 weight 2 nexthop via 192.0.2.2 dev eth1\n}\n"
      "static_rules {\n fwmark 0x10/0xff sport 2000-1000 uidrange 1000\n}\n");
  ASSERT_EQ(s.VRRP.SyncGroups.size(), 1u);
  const auto& g = s.VRRP.SyncGroups[0];
  ASSERT_TRUE(g.Notify);
  EXPECT_FALSE(g.Notify->Master);
  EXPECT_EQ(g.Notify->Backup, (NotifyScript{"/x", "root", "wheel"}));
  EXPECT_EQ(g.SMTPAlert, false);
  EXPECT_EQ(g.TrackScripts, (std::vector<TrackRef>{TrackRef{"chk", -20, true}}));
  ASSERT_EQ(s.VRRP.StaticAddresses.size(), 2u);
  EXPECT_EQ(renderAddress(s.VRRP.StaticAddresses[0]), "::ffff:10.0.0.5/64 dev eth0");
  EXPECT_EQ(renderAddress(s.VRRP.StaticAddresses[1]), "0.0.0.0/0");
  ASSERT_EQ(s.VRRP.StaticRoutes.size(), 2u);
  EXPECT_EQ(s.VRRP.StaticRoutes[0].Features, (std::vector<std::string>{"ecn", "blackhole"}));
  EXPECT_EQ(s.VRRP.StaticRoutes[0].Table, "5");
  EXPECT_EQ(s.VRRP.StaticRoutes[1].Nexthops.size(), 2u);
  ASSERT_EQ(s.VRRP.StaticRules.size(), 1u);
  EXPECT_EQ(renderRule(s.VRRP.StaticRules[0]), "fwmark 16/255 uidrange 1000 sport 2000-1000");
  // Round trip: the rendered VRRP text, read into a fresh Spec, must compare equal to what was
  // parsed.
  Spec back;
  back.UnmarshalText(s.VRRP.String());
  EXPECT_TRUE(s.Equals(back)) << s.VRRP.String();
}

// A second UnmarshalText on the same Spec adds to what the first read: both instances in text
// order, plus the script from the second text.
TEST(Parser, TwoFilesAccumulate) {
  Spec s;
  s.UnmarshalText("vrrp_instance a {\n}\n");
  s.UnmarshalText("vrrp_instance b {\n}\nvrrp_script c {\n script /x\n}\n");
  ASSERT_EQ(s.VRRP.Instances.size(), 2u);
  EXPECT_EQ(s.VRRP.Instances[1].Name, "b");
  EXPECT_EQ(s.VRRP.Scripts.size(), 1u);
}

}  // namespace
}  // namespace corvane::adapter::keepalived
