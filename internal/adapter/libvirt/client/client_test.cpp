// The libvirt client against libvirt's own test driver (test:///default,
// in process) and definition files in a temporary directory.
//
// The test driver has no device attach, detach or update, so those three
// calls are recorded at the libvirt boundary (flags and XML), and each
// interface element we would send is shown to be one libvirt accepts: it
// is put into a domain definition that the test driver defines and dumps
// back.
#include "internal/adapter/libvirt/client/client.h"

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/harness/mountns/mountns.h"
#include "tests/harness/tempdir.h"

namespace corvane::adapter::libvirt::client {
namespace {

namespace fs = std::filesystem;
using corvane::errors::Is;

struct TmpDir : tests::harness::TmpDir {
  TmpDir() : tests::harness::TmpDir("libvirt-client") {}
};
using tests::harness::Slurp;
using tests::harness::Spit;

const char* kTestDomainUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";  // the driver's "test" domain

std::string DomainText(const std::string& name, const std::string& uuid, const std::string& devices = "") {
  return "<domain type='test'>\n  <name>" + name + "</name>\n  <uuid>" + uuid +
         "</uuid>\n  <memory unit='KiB'>131072</memory>\n  <vcpu placement='static'>3</vcpu>\n  <os>\n"
         "    <type arch='i686'>hvm</type>\n  </os>\n  <vendor-extension keep='yes'/>\n  <devices>\n" +
         devices + "  </devices>\n</domain>\n";
}

std::string Iface(const std::string& dev, const std::string& mac) {
  return "    <interface type='network'>\n      <mac address='" + mac +
         "'/>\n      <source network='default'/>\n      <target dev='" + dev + "'/>\n    </interface>\n";
}

// What the device calls received.
struct Recorder {
  struct Call {
    std::string op, xml;
    unsigned flags;
  };
  std::vector<Call> calls;
  DeviceCalls saved;
  Recorder() {
    saved = Devices();
    auto rec = [this](const char* op) {
      return [this, op](virDomainPtr, const char* xml, unsigned flags) {
        calls.push_back({op, xml, flags});
        return 0;
      };
    };
    Devices() = DeviceCalls{rec("attach"), rec("detach"), rec("update")};
  }
  ~Recorder() { Devices() = saved; }
};

class LibvirtClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test driver keeps its state while a connection is open.
    keep_ = virConnectOpen("test:///default");
    ASSERT_NE(keep_, nullptr);
    SetClient(nullptr);
    New(ctx_, Options().SetSocket("test:///default").AddDir(dir_.path.string()));
  }
  void TearDown() override {
    Del(ctx_);
    virConnectClose(keep_);
  }
  DomainPtr ByName(const std::string& name) {
    DomainRef r;
    r.SetName(name);
    return r.Resolve(ctx_);
  }
  DomainPtr ByUUID(const std::string& uuid) { return NewDomain(uuid::UUID::Parse(uuid)).Resolve(ctx_); }

  context::Context ctx_ = context::Context::Background();
  virConnectPtr keep_ = nullptr;
  TmpDir dir_;
};

TEST_F(LibvirtClientTest, LibvirtDomainsResolveByUUIDAndName) {
  auto d = ByName("test");
  EXPECT_EQ(d->GetUUID().String(), kTestDomainUUID);
  EXPECT_EQ(d->GetName(), "test");
  EXPECT_EQ(d->GetState(), 1);
  EXPECT_EQ(d->GetMaxVcpus(), 2u);
  EXPECT_EQ(d->GetInterface("testnet0").Attr("type"), "network");
  EXPECT_TRUE(Is([&] {
    try {
      d->GetInterface("nope");
    } catch (const corvane::errors::Error& e) {
      return e;
    }
    return corvane::errors::Error("none");
  }(), errors::ErrInterfaceNotFound()));
  d->Free();
  auto u = ByUUID(kTestDomainUUID);
  EXPECT_EQ(u->GetName(), "test");
  u->Free();

  DomainRef ref = NewDomain(uuid::UUID::Parse(kTestDomainUUID));
  ref.Update(ctx_);
  EXPECT_EQ(ref.Name(), "test");
}

TEST_F(LibvirtClientTest, MissingDomainsReadAsNotFound) {
  for (auto resolve : std::vector<std::function<DomainPtr()>>{
           [&] { return ByName("nope"); }, [&] { return ByUUID("11111111-2222-3333-4444-555555555555"); },
           [&] { return DomainRef().Resolve(ctx_); }, [&] { return ByName(""); }}) {
    try {
      resolve();
      ADD_FAILURE() << "resolved";
    } catch (const corvane::errors::Error& e) {
      EXPECT_TRUE(Is(e, errors::ErrDomainNotFound())) << e.Message();
    }
  }
  // A refused connection is libvirt's error, not "not found".
  Del(ctx_);
  New(ctx_, Options().SetSocket("bogus+unknown:///x").AddDir(dir_.path.string()));
  try {
    ByName("test");
    FAIL();
  } catch (const corvane::errors::Error& e) {
    EXPECT_FALSE(Is(e, errors::ErrDomainNotFound())) << e.Message();
    EXPECT_NE(dynamic_cast<const LibvirtError*>(&e), nullptr);
  }
}

TEST_F(LibvirtClientTest, PersistentChangesCarryTheStateFlags) {
  Recorder rec;
  auto d = ByName("test");
  auto iface = Element::Parse(Iface("tap5", "52:54:00:00:00:05"));
  d->AttachInterface(iface);
  d->DisableInterface(d->GetInterface("testnet0"));
  virDomainPtr h = virDomainLookupByName(keep_, "test");
  ASSERT_EQ(virDomainSuspend(h), 0);  // paused: stored configuration only
  d->DetachInterface(iface);
  d->UpdateInterface(iface);
  ASSERT_EQ(virDomainResume(h), 0);
  virDomainFree(h);
  d->Free();
  ASSERT_EQ(rec.calls.size(), 4u);
  EXPECT_EQ(rec.calls[0].op, "attach");
  EXPECT_EQ(rec.calls[0].flags, 3u);
  EXPECT_EQ(Element::Parse(rec.calls[0].xml).TargetDev(), "tap5");
  EXPECT_EQ(rec.calls[1].op, "update");
  EXPECT_EQ(rec.calls[1].flags, 3u);
  EXPECT_NE(rec.calls[1].xml.find("<link state=\"down\"/>"), std::string::npos) << rec.calls[1].xml;
  EXPECT_EQ(rec.calls[2].op, "detach");
  EXPECT_EQ(rec.calls[2].flags, 2u);
  EXPECT_EQ(rec.calls[3].flags, 2u);
}

TEST_F(LibvirtClientTest, LibvirtAcceptsTheInterfaceElementsWeSend) {
  // Build the element as the interface objects do: model and driver from the
  // model table, queues on the driver, a link state.
  auto iface = Element::Parse(Iface("tap6", "52:54:00:00:00:06"));
  iface.SetChild(*ModelFromString("virtio").Xml());
  Element driver = *ModelFromString("virtio").Driver();
  driver.SetAttr("queues", "4");
  iface.SetChild(driver);
  iface.SetLinkState("down");
  DomainXML def = DomainXML::Parse(DomainText("accept", "0f0e0d0c-0b0a-4908-8706-050403020100"));
  def.AttachInterface(iface);
  virDomainPtr h = virDomainDefineXML(keep_, def.String().c_str());
  ASSERT_NE(h, nullptr) << LastLibvirtError().Message();
  char* xml = virDomainGetXMLDesc(h, 0);
  DomainXML back = DomainXML::Parse(xml);
  std::free(xml);
  auto got = back.GetInterface("tap6");
  ASSERT_TRUE(got);
  std::string text = got->String();
  for (const char* part : {"<mac address=\"52:54:00:00:00:06\"/>", "<model type=\"virtio\"/>",
                           "<driver name=\"vhost\" queues=\"4\"/>", "<link state=\"down\"/>",
                           "<target dev=\"tap6\"/>"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  // Persistent define and undefine, and a listing that sees it once even
  // with a definition file of the same UUID.
  Spit(dir_ / "accept.xml", DomainText("accept", "0f0e0d0c-0b0a-4908-8706-050403020100"));
  auto found = FindDomains(ctx_, [](const DomainXML& d) { return d.Name() == "accept"; });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetState(), 5);  // defined, not running: libvirt's answer
  EXPECT_EQ(found[0]->GetMaxVcpus(), 3u);  // from libvirt's description while shut off
  found[0]->Free();
  auto by_uuid = ByUUID("0f0e0d0c-0b0a-4908-8706-050403020100");
  EXPECT_EQ(by_uuid->GetName(), "accept");
  by_uuid->Free();
  ASSERT_EQ(virDomainUndefine(h), 0);
  virDomainFree(h);
  // Gone from libvirt, the file alone answers.
  auto file = ByName("accept");
  EXPECT_EQ(file->GetState(), 5);
  file->Free();
}

TEST_F(LibvirtClientTest, RunningTransientDomainChangesLibvirtThenItsFile) {
  Recorder rec;
  const std::string id = "aaaaaaaa-0000-4000-8000-000000000001";
  virDomainPtr h = virDomainCreateXML(keep_, DomainText("trans", id, Iface("tap1", "52:54:00:00:00:01")).c_str(), 0);
  ASSERT_NE(h, nullptr) << LastLibvirtError().Message();
  // Without a file: libvirt only.
  auto d = ByName("trans");
  EXPECT_EQ(d->GetState(), 1);
  d->AttachInterface(Element::Parse(Iface("tap2", "52:54:00:00:00:02")));
  d->Free();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].flags, 1u);

  // With a file (and one other file that matches nothing).
  Spit(dir_ / "other.xml", DomainText("other", "bbbbbbbb-0000-4000-8000-000000000002"));
  Spit(dir_ / "trans.xml", DomainText("trans", id, Iface("tap1", "52:54:00:00:00:01")));
  auto t = ByUUID(id);
  EXPECT_EQ(t->GetState(), 1);
  t->AttachInterface(Element::Parse(Iface("tap3", "52:54:00:00:00:03")));
  t->DisableInterface(t->GetInterface("tap1"));
  t->Free();
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[1].flags, 1u);
  EXPECT_EQ(rec.calls[2].flags, 1u);
  DomainXML file = DomainXML::Parse(Slurp(dir_ / "trans.xml"));
  EXPECT_TRUE(file.GetInterface("tap3"));
  EXPECT_NE(file.GetInterface("tap1")->String().find("<link state=\"down\"/>"), std::string::npos);
  EXPECT_NE(Slurp(dir_ / "trans.xml").find("<vendor-extension keep=\"yes\"/>"), std::string::npos);

  // A listing whose predicate rejects the live description but accepts the
  // file's returns the file.
  auto found = FindDomains(ctx_, [](const DomainXML& d) { return d.GetInterface("tap3").has_value(); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetState(), 5);
  found[0]->Free();
  virDomainDestroy(h);
  virDomainFree(h);
}

TEST_F(LibvirtClientTest, FileOnlyDomainsAreEditedInTheirFile) {
  const std::string id = "cccccccc-0000-4000-8000-000000000003";
  std::string path = dir_ / "vm.xml";
  Spit(path, DomainText("vm", id, Iface("tap1", "52:54:00:00:00:01") + Iface("tap1", "52:54:00:00:00:11")));
  Spit(dir_ / "broken.xml", "<domain");  // skipped
  Spit(dir_ / "vm.conf", DomainText("conf-only", "dddddddd-0000-4000-8000-000000000004"));
  auto d = ByName("vm");
  EXPECT_EQ(d->GetState(), 5);
  EXPECT_EQ(d->GetMaxVcpus(), 3u);
  EXPECT_EQ(d->GetUUID().String(), id);
  d->UpdateInterface(Element::Parse(Iface("tap2", "52:54:00:00:00:02")));  // absent: appended
  d->DisableInterface(Element::Parse(Iface("tap2", "x")));
  d->DetachInterface(Element::Parse(Iface("tap1", "x")));  // both entries
  d->Free();
  DomainXML file = DomainXML::Parse(Slurp(path));
  EXPECT_FALSE(file.GetInterface("tap1"));
  EXPECT_NE(file.GetInterface("tap2")->String().find("<link state=\"down\"/>"), std::string::npos);
  EXPECT_NE(Slurp(path).find("<vendor-extension keep=\"yes\"/>"), std::string::npos);
  // Only the configured extension is scanned.
  EXPECT_THROW(ByName("conf-only"), corvane::errors::Error);
  // Link changes through a reference resolve, change the file and free.
  DomainRef by_uuid = NewDomain(uuid::UUID::Parse(id));
  by_uuid.EnableInterface(ctx_, "tap2");
  EXPECT_NE(DomainXML::Parse(Slurp(path)).GetInterface("tap2")->String().find("<link state=\"up\"/>"),
            std::string::npos);
  try {
    by_uuid.DisableInterface(ctx_, "tap1");
    FAIL();
  } catch (const corvane::errors::Error& e) {
    EXPECT_TRUE(Is(e, errors::ErrInterfaceNotFound()));
  }

  // A file whose UUID does not parse: Update keeps the name and fails.
  Spit(dir_ / "bad.xml", DomainText("bad", "not-a-uuid"));
  DomainRef ref;
  ref.SetName("bad");
  EXPECT_THROW(ref.Update(ctx_), corvane::errors::Error);
  EXPECT_EQ(ref.Name(), "bad");
  EXPECT_FALSE(ref.HasID());
  Spit(dir_ / "novcpu.xml", "<domain><name>novcpu</name><uuid>eeeeeeee-0000-4000-8000-000000000005</uuid></domain>");
  auto nv = ByName("novcpu");
  try {
    nv->GetMaxVcpus();
    FAIL();
  } catch (const corvane::errors::Error& e) {
    EXPECT_EQ(e.Message(), "no VCPU found");
  }
  nv->Free();
}

TEST_F(LibvirtClientTest, TwoEditorsOfOneFileKeepBothChanges) {
  const std::string id = "cccccccc-0000-4000-8000-000000000006";
  std::string path = dir_ / "vm.xml";
  Spit(path, DomainText("vm", id));
  // Both resolve first, so each holds the file as it was before either change.
  std::vector<DomainPtr> held;
  for (int t = 0; t < 4; ++t) held.push_back(ByName("vm"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        held[t]->AttachInterface(
            Element::Parse(Iface(fmt::format("tap{}-{}", t, i), fmt::format("52:54:00:00:{:02x}:{:02x}", t, i))));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (auto& d : held) d->Free();
  DomainXML file = DomainXML::Parse(Slurp(path));
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(file.GetInterface(fmt::format("tap{}-{}", t, i))) << t << "-" << i;
  }
}

TEST_F(LibvirtClientTest, FailedRewriteLeavesTheDefinitionWhole) {
  const std::string id = "cccccccc-0000-4000-8000-000000000007";
  std::string why;
  auto r = tests::harness::RunInMountNamespace(
      [&]() -> std::string {
        std::string dir = dir_ / "domains";
        fs::create_directories(dir);
        tests::harness::MountTmpfs(dir, 32 * 1024);
        std::string path = dir + "/vm.xml";
        std::string original = DomainText("vm", id, Iface("tap1", "52:54:00:00:00:01"));
        Spit(path, original);
        SetClient(nullptr);
        New(ctx_, Options().SetSocket("test:///default").AddDir(dir));
        std::string out;
        // Full file system: the write of the new text fails.
        Spit(dir + "/ballast", std::string(32 * 1024, 'x'));
        auto d = ByName("vm");
        try {
          std::string big(8192, 'z');
          d->AttachInterface(Element::Parse("<interface type='network'><target dev='tap2'/><description>" + big +
                                            "</description></interface>"));
          out += "written;";
        } catch (const corvane::errors::Error&) {
          out += "full-refused;";
        }
        d->Free();
        out += Slurp(path) == original ? "same;" : "changed;";
        fs::remove(dir + "/ballast");
        // Read-only file system: look-ups still work (files are opened for
        // reading), the change is refused, the file stays.
        if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return out + "no-remount";
        auto ro = ByName("vm");
        try {
          ro->DetachInterface(Element::Parse("<interface><target dev='tap1'/></interface>"));
          out += "written;";
        } catch (const corvane::errors::Error&) {
          out += "ro-refused;";
        }
        ro->Free();
        out += Slurp(path) == original ? "same;" : "changed;";
        // No temporary file is left; the writers' lock file stays.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto& n : names) out += n + ",";
        return out;
      },
      &why);
  if (!r) GTEST_SKIP() << why;
  ASSERT_TRUE(r->ok) << r->output;
  EXPECT_EQ(r->output, "full-refused;same;ro-refused;same;.vm.xml.lock,vm.xml,");
}

}  // namespace
}  // namespace corvane::adapter::libvirt::client
