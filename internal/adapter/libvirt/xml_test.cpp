/*
 * Tests DomainXML and Element against one sample domain with an unknown element, a namespaced qemu
 * element and four interfaces: two share target tap1, one has no target and one already has a
 * link.
 */
#include "internal/adapter/libvirt/xml.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::libvirt {
namespace {

const char* kDomain = R"(<domain type='kvm' xmlns:qemu='http://libvirt.org/schemas/domain/qemu/1.0'>
  <name>vm1</name>
  <uuid>6695eb01-f6a4-8304-79aa-97f2502e193f</uuid>
  <vcpu placement='static'>4</vcpu>
  <future-element answer='42'><nested/></future-element>
  <devices>
    <disk type='file'><target dev='vda'/></disk>
    <interface type='bridge'><mac address='52:54:00:00:00:01'/><target dev='tap1'/></interface>
    <interface type='bridge'><mac address='52:54:00:00:00:02'/></interface>
    <interface type='bridge'><mac address='52:54:00:00:00:03'/><target dev='tap1'/></interface>
    <interface type='bridge'><mac address='52:54:00:00:00:04'/><target dev='tap2'/><link state='up'/></interface>
    <memballoon model='virtio'/>
  </devices>
  <qemu:commandline><qemu:arg value='-x'/></qemu:commandline>
</domain>
)";

// Builds a bridge interface whose target is dev, so edits match it by that name.
Element Iface(const std::string& dev, const std::string& mac) {
  return Element::Parse("<interface type='bridge'><mac address='" + mac + "'/><target dev='" + dev + "'/></interface>");
}

// Serialises the first interface with that target, or returns "none"; tests then look for a MAC in
// the text.
std::string Macs(const DomainXML& d, const std::string& dev) {
  auto e = d.GetInterface(dev);
  return e ? e->String() : "none";
}

TEST(DomainXMLTest, ReadsIdentityAndKeepsUnknownParts) {
  DomainXML d = DomainXML::Parse(kDomain);
  EXPECT_EQ(d.Name(), "vm1");
  EXPECT_EQ(d.UUID(), "6695eb01-f6a4-8304-79aa-97f2502e193f");
  EXPECT_EQ(d.Vcpu(), 4u);
  d.AttachInterface(Iface("tap9", "52:54:00:00:00:09"));
  std::string out = d.String();
  // The unknown element and the qemu namespace survive the edit, and nested elements come back
  // indented two spaces per level.
  EXPECT_NE(out.find("<future-element answer=\"42\">\n    <nested/>\n  </future-element>"), std::string::npos) << out;
  EXPECT_NE(out.find("<qemu:commandline>"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("<domain", 0), 0u) << "no declaration: " << out;
  // The new interface follows the last interface, before the balloon.
  EXPECT_LT(out.find("52:54:00:00:00:09"), out.find("memballoon"));
  EXPECT_GT(out.find("52:54:00:00:00:09"), out.find("52:54:00:00:00:04"));
  EXPECT_EQ(DomainXML::Parse(out).String(), out);
  // A well-formed but wrong root fails the domain check, and an unclosed tag fails the parse.
  EXPECT_THROW(DomainXML::Parse("<notdomain/>"), errors::Error);
  EXPECT_THROW(DomainXML::Parse("<domain>"), errors::Error);
}

TEST(DomainXMLTest, InterfaceEditsMatchByTargetDevice) {
  DomainXML d = DomainXML::Parse(kDomain);
  EXPECT_NE(Macs(d, "tap1").find("52:54:00:00:00:01"), std::string::npos);
  EXPECT_EQ(Macs(d, "nope"), "none");

  d.UpdateInterface(Iface("tap1", "52:54:00:00:00:aa"));  // first match only
  EXPECT_NE(Macs(d, "tap1").find("52:54:00:00:00:aa"), std::string::npos);
  // The second tap1 interface still carries its MAC, which shows that only the first was replaced.
  EXPECT_NE(d.String().find("52:54:00:00:00:03"), std::string::npos);
  d.UpdateInterface(Iface("tap7", "52:54:00:00:00:07"));  // absent: appended
  EXPECT_NE(Macs(d, "tap7").find("52:54:00:00:00:07"), std::string::npos);

  d.SetLinkState(Iface("tap1", "x"), "down");  // every match, link created
  // GetInterface returns only the first tap1 match, so this checks the link added to the replaced
  // interface.
  EXPECT_EQ(Element::Parse(Macs(d, "tap1")).String().find("<link state=\"down\"/>") != std::string::npos, true);
  d.SetLinkState(Iface("tap2", "x"), "down");
  // tap2 already had state up; its existing link element is reused and set to down.
  EXPECT_NE(Macs(d, "tap2").find("<link state=\"down\"/>"), std::string::npos);

  d.DetachInterface(Iface("tap1", "x"));  // every match removed
  std::string out = d.String();
  // Both tap1 interfaces are gone: the replaced one and the original second one.
  EXPECT_EQ(out.find("52:54:00:00:00:aa"), std::string::npos);
  EXPECT_EQ(out.find("52:54:00:00:00:03"), std::string::npos);
  EXPECT_NE(out.find("52:54:00:00:00:02"), std::string::npos);  // no target: untouched

  DomainXML bare = DomainXML::Parse("<domain><name>x</name></domain>");
  // Detach on a description with no devices does nothing; Attach then creates the devices element.
  bare.DetachInterface(Iface("tap1", "x"));
  bare.AttachInterface(Iface("tap1", "52:54:00:00:00:01"));
  EXPECT_NE(bare.String().find("<devices>"), std::string::npos);
  EXPECT_FALSE(bare.Vcpu());
}

TEST(DomainXMLTest, LinkStateOfAnElementReplacesTheLink) {
  Element e = Element::Parse("<interface><target dev='t'/><link state='up' extra='1'/></interface>");
  e.SetLinkState("down");
  // The extra attribute is gone, which shows that the link is replaced rather than edited.
  EXPECT_EQ(e.String(), "<interface><target dev=\"t\"/><link state=\"down\"/></interface>");
  EXPECT_EQ(e.TargetDev(), "t");
  // An empty but present name is written as an empty name element, which reads back as "".
  EXPECT_EQ(DomainXML::Identity("", std::string("")).Name(), "");
}

}  // namespace
}  // namespace corvane::adapter::libvirt
