// Domain descriptions in libvirt's domain XML, kept as a DOM (libxml2), so
// that a definition file rewritten after a NIC change keeps every element
// and attribute that this adapter does not know.
//
// `Element` is one detached element with its own document (an interface
// description, a model or driver element); `DomainXML` is a whole domain.
// Both are values: copying one copies the tree.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace corvane::adapter::libvirt {

namespace detail {
struct DocDeleter {
  void operator()(_xmlDoc* doc) const;
};
using DocPtr = std::unique_ptr<_xmlDoc, DocDeleter>;
DocPtr Copy(const DocPtr& doc);
}  // namespace detail

class Element {
 public:
  // Throws errors::Error when the text is no single XML element.
  static Element Parse(std::string_view xml);
  // An empty element named `name`.
  static Element Make(std::string_view name);
  Element(const Element& other) : doc_(detail::Copy(other.doc_)) {}
  Element& operator=(const Element& other);
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;

  std::string Name() const;
  std::optional<std::string> Attr(std::string_view name) const;
  void SetAttr(std::string_view name, std::string_view value);
  // Compact serialisation (no declaration, no indentation).
  std::string String() const;

  // The `dev` attribute of the interface's `target` element, if any.
  std::optional<std::string> TargetDev() const;
  // Replaces the `link` element with one whose `state` is `state`.
  void SetLinkState(std::string_view state);
  // Replaces (or adds) the child element named like `child`.
  void SetChild(const Element& child);

  _xmlNode* Root() const;

 private:
  explicit Element(detail::DocPtr doc) : doc_(std::move(doc)) {}
  friend class DomainXML;
  detail::DocPtr doc_;
};

class DomainXML {
 public:
  // Throws errors::Error when the text is not a domain element.
  static DomainXML Parse(std::string_view xml);
  // A description holding only the identity (for resolution).
  static DomainXML Identity(const std::string& uuid, const std::optional<std::string>& name);
  DomainXML(const DomainXML& other) : doc_(detail::Copy(other.doc_)) {}
  DomainXML& operator=(const DomainXML& other);
  DomainXML(DomainXML&&) noexcept = default;
  DomainXML& operator=(DomainXML&&) noexcept = default;

  std::string Name() const;  // the `name` text, "" when absent
  std::string UUID() const;  // the `uuid` text, "" when absent
  std::optional<unsigned> Vcpu() const;

  // A copy of the first interface whose target dev is `name`.
  std::optional<Element> GetInterface(std::string_view name) const;
  void AttachInterface(const Element& iface);   // appended after the others
  void UpdateInterface(const Element& iface);   // first match replaced, or appended
  void DetachInterface(const Element& iface);   // every match removed
  void SetLinkState(const Element& iface, std::string_view state);  // every match

  // Elements indented by two spaces, no XML declaration.
  std::string String() const;

 private:
  explicit DomainXML(detail::DocPtr doc) : doc_(std::move(doc)) {}
  _xmlNode* Devices(bool create);
  detail::DocPtr doc_;
};

}  // namespace corvane::adapter::libvirt
