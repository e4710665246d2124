/*
 * Derives stable identifiers and default names from names and IDs, and tells a plain not-found
 * error from one wrapping a cause.
 */
#include "internal/objects/interfaces/interface_utils.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace corvane::objects::interfaces {

uuid::UUID UUIDbyName(std::string_view name) {
  uuid::UUID::Bytes b{};
  unsigned len = 0;
  // One name always gives one UUID. A failed digest or a length other than 16 throws.
  if (EVP_Digest(name.data(), name.size(), b.data(), &len, EVP_md5(), nullptr) != 1 || len != 16) {
    throw errors::New("md5: digest failed");
  }
  return uuid::UUID(b);
}

std::string nameForType(std::string_view kind, const uuid::UUID& id) {
  const std::string text = id.String();
  if (kind == "bond") return "bond-" + text.substr(0, 6);
  if (kind == "libvirt") return "vm-" + text.substr(0, 6);
  if (kind == "veth" || kind == "internal" || kind == "vxlan" || kind == "patch" || kind == "erspan") {
    return fmt::format("{}-{}", kind, text.substr(0, 4));
  }
  return "";
}

bool IsMissingRow(const errors::Error& err, const errors::Error& not_found) {
  // The error must match not_found and carry exactly its message.
  return errors::Is(err, not_found) && err.Message() == not_found.Message();
}

}  // namespace corvane::objects::interfaces
