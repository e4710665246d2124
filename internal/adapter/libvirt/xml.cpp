/*
 * Implements Element and DomainXML over libxml2 documents, each object owning one document through
 * DocPtr, whose deleter frees it and whose Copy deep-copies it. Interfaces are matched by the dev
 * attribute of their target child. A node taken from another document is copied into the receiving
 * one before it is attached. Edits change the tree in place, so parts the adapter does not know
 * stay untouched.
 */
#include "internal/adapter/libvirt/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "pkg/errors/error.h"

namespace corvane::adapter::libvirt {

namespace detail {

void DocDeleter::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

// A null document copies to null, so a moved-from Element or DomainXML can still be copied.
DocPtr Copy(const DocPtr& doc) { return DocPtr(doc ? xmlCopyDoc(doc.get(), 1) : nullptr); }

}  // namespace detail

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Only element nodes count, so text and comment nodes between elements are skipped; a null node
// never matches.
bool Is(xmlNodePtr n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

xmlNodePtr Child(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next) {
    if (Is(c, name)) return c;
  }
  return nullptr;
}

std::string Text(xmlNodePtr n) {
  if (!n) return "";
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

std::optional<std::string> GetAttr(xmlNodePtr n, const char* name) {
  if (!n) return std::nullopt;
  xmlChar* v = xmlGetProp(n, X(name));
  if (!v) return std::nullopt;
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
}

std::optional<std::string> TargetOf(xmlNodePtr iface) { return GetAttr(Child(iface, "target"), "dev"); }

// Initialises libxml2 once per process. NONET keeps the parser off the network, NOBLANKS drops
// whitespace-only text so formatted output indents consistently, and NOERROR/NOWARNING silence
// libxml2's messages. A failed parse or a rootless document throws.
detail::DocPtr ParseDoc(std::string_view xml) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  detail::DocPtr doc(xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr,
                                   XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !xmlDocGetRootElement(doc.get())) throw errors::Errorf("invalid XML document");
  return doc;
}

std::string Dump(xmlDocPtr doc, xmlNodePtr node, bool format) {
  xmlBufferPtr buf = xmlBufferCreate();
  // Level 0 with format 1 gives indented output; format 0 writes the node on one line.
  xmlNodeDump(buf, doc, node, 0, format ? 1 : 0);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), size_t(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return s;
}

// A copy of `src` (an element of another document) owned by `doc`.
xmlNodePtr Import(xmlDocPtr doc, xmlNodePtr src) { return xmlDocCopyNode(src, doc, 1); }

// Reuses an existing link element and only sets its state, keeping its other attributes;
// Element::SetLinkState differs by deleting the old link first.
void SetLink(xmlNodePtr iface, std::string_view state) {
  xmlNodePtr link = Child(iface, "link");
  if (!link) link = xmlNewChild(iface, nullptr, X("link"), nullptr);
  xmlSetProp(link, X("state"), X(std::string(state).c_str()));
}

}  // namespace

// ---- Element ----

Element Element::Parse(std::string_view xml) { return Element(ParseDoc(xml)); }

Element Element::Make(std::string_view name) {
  detail::DocPtr doc(xmlNewDoc(X("1.0")));
  xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, X(std::string(name).c_str())));
  return Element(std::move(doc));
}

Element& Element::operator=(const Element& other) {
  if (this != &other) doc_ = detail::Copy(other.doc_);
  return *this;
}

_xmlNode* Element::Root() const { return xmlDocGetRootElement(doc_.get()); }

std::string Element::Name() const { return reinterpret_cast<const char*>(Root()->name); }

std::optional<std::string> Element::Attr(std::string_view name) const { return GetAttr(Root(), std::string(name).c_str()); }

void Element::SetAttr(std::string_view name, std::string_view value) {
  xmlSetProp(Root(), X(std::string(name).c_str()), X(std::string(value).c_str()));
}

std::string Element::String() const { return Dump(doc_.get(), Root(), false); }

std::optional<std::string> Element::TargetDev() const { return TargetOf(Root()); }

void Element::SetLinkState(std::string_view state) {
  // A new link element, not an edit of the old one: nothing else it held
  // survives, as libvirt's own update of the link expects.
  if (xmlNodePtr old = Child(Root(), "link")) {
    xmlUnlinkNode(old);
    xmlFreeNode(old);
  }
  SetLink(Root(), state);
}

void Element::SetChild(const Element& child) {
  // Matching is by element name, so SetChild with a model element replaces an existing model
  // rather than adding a second one.
  const char* name = reinterpret_cast<const char*>(child.Root()->name);
  if (xmlNodePtr old = Child(Root(), name)) {
    xmlUnlinkNode(old);
    xmlFreeNode(old);
  }
  // The child lives in another document, so it is copied into this one before being attached.
  xmlAddChild(Root(), Import(doc_.get(), child.Root()));
}

// ---- DomainXML ----

DomainXML DomainXML::Parse(std::string_view xml) {
  auto doc = ParseDoc(xml);
  // The root must be named domain; any other well-formed element throws here.
  if (!Is(xmlDocGetRootElement(doc.get()), "domain")) throw errors::Errorf("not a domain description");
  return DomainXML(std::move(doc));
}

DomainXML DomainXML::Identity(const std::string& uuid, const std::optional<std::string>& name) {
  detail::DocPtr doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("domain"));
  xmlDocSetRootElement(doc.get(), root);
  // xmlNewTextChild escapes the text, so a name containing & or < stays literal.
  if (name) xmlNewTextChild(root, nullptr, X("name"), X(name->c_str()));
  if (!uuid.empty()) xmlNewTextChild(root, nullptr, X("uuid"), X(uuid.c_str()));
  return DomainXML(std::move(doc));
}

DomainXML& DomainXML::operator=(const DomainXML& other) {
  if (this != &other) doc_ = detail::Copy(other.doc_);
  return *this;
}

std::string DomainXML::Name() const { return Text(Child(xmlDocGetRootElement(doc_.get()), "name")); }

std::string DomainXML::UUID() const { return Text(Child(xmlDocGetRootElement(doc_.get()), "uuid")); }

std::optional<unsigned> DomainXML::Vcpu() const {
  xmlNodePtr v = Child(xmlDocGetRootElement(doc_.get()), "vcpu");
  if (!v) return std::nullopt;
  std::string t = Text(v);
  unsigned n = 0;
  // from_chars must consume the whole text: "4" gives 4, while " 4", "4x", "-1" or a number beyond
  // unsigned's range give nullopt.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return n;
}

_xmlNode* DomainXML::Devices(bool create) {
  xmlNodePtr root = xmlDocGetRootElement(doc_.get());
  xmlNodePtr d = Child(root, "devices");
  // Created only when asked, so read paths and DetachInterface never add an empty devices element.
  if (!d && create) d = xmlNewChild(root, nullptr, X("devices"), nullptr);
  return d;
}

std::optional<Element> DomainXML::GetInterface(std::string_view name) const {
  xmlNodePtr devices = Child(xmlDocGetRootElement(doc_.get()), "devices");
  for (xmlNodePtr c = devices ? devices->children : nullptr; c; c = c->next) {
    if (!Is(c, "interface")) continue;
    auto dev = TargetOf(c);
    if (!dev || *dev != name) continue;
    // The match is copied into a new standalone document, so edits to the result do not touch this
    // description.
    detail::DocPtr doc(xmlNewDoc(X("1.0")));
    xmlDocSetRootElement(doc.get(), Import(doc.get(), c));
    return Element(std::move(doc));
  }
  return std::nullopt;
}

void DomainXML::AttachInterface(const Element& iface) {
  xmlNodePtr devices = Devices(true);
  xmlNodePtr last = nullptr;
  // Finds the last interface so the new one goes right after it, keeping interfaces together ahead
  // of later devices such as a memballoon.
  for (xmlNodePtr c = devices->children; c; c = c->next) {
    if (Is(c, "interface")) last = c;
  }
  xmlNodePtr copy = Import(doc_.get(), iface.Root());
  if (last) {
    xmlAddNextSibling(last, copy);
  } else {
    xmlAddChild(devices, copy);
  }
}

void DomainXML::UpdateInterface(const Element& iface) {
  xmlNodePtr devices = Devices(true);
  auto want = iface.TargetDev();
  // An interface without a target dev cannot match and is appended instead.
  if (want) {
    for (xmlNodePtr c = devices->children; c; c = c->next) {
      if (Is(c, "interface") && TargetOf(c) == want) {
        xmlNodePtr copy = Import(doc_.get(), iface.Root());
        // Only the first match is replaced; xmlReplaceNode unlinks the old node, which must then
        // be freed here.
        xmlReplaceNode(c, copy);
        xmlFreeNode(c);
        return;
      }
    }
  }
  AttachInterface(iface);
}

void DomainXML::DetachInterface(const Element& iface) {
  xmlNodePtr devices = Devices(false);
  auto want = iface.TargetDev();
  if (!devices || !want) return;
  for (xmlNodePtr c = devices->children; c;) {
    // next is saved before c may be freed.
    xmlNodePtr next = c->next;
    if (Is(c, "interface") && TargetOf(c) == want) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
}

void DomainXML::SetLinkState(const Element& iface, std::string_view state) {
  xmlNodePtr devices = Devices(false);
  auto want = iface.TargetDev();
  if (!devices || !want) return;
  for (xmlNodePtr c = devices->children; c; c = c->next) {
    // Every match gets the state, and a link element is created where one is missing.
    if (Is(c, "interface") && TargetOf(c) == want) SetLink(c, state);
  }
}

std::string DomainXML::String() const {
  return Dump(doc_.get(), xmlDocGetRootElement(doc_.get()), true) + "\n";
}

}  // namespace corvane::adapter::libvirt
