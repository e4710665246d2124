/*
 * Looks up a network device's model and vendor in the udev database. One process-wide Context
 * wraps the libudev handle, and every lookup takes its mutex. FindInterface returns nothing for an
 * unknown device; GetInterface turns that into an error.
 */
#include "internal/adapter/udev/udev.h"

#include <libudev.h>

#include <fmt/format.h>

namespace corvane::adapter::udev {

namespace {
std::string Property(udev_device* dev, const char* key) {
  const char* v = udev_device_get_property_value(dev, key);
  // Both a missing property and an empty one read as "Unknown".
  if (v == nullptr || *v == '\0') return "Unknown";
  return v;
}
}  // namespace

Context::Context() : udev_(udev_new()) {
  if (udev_ == nullptr) throw errors::New("failed to create udev context");
}

Context::~Context() { udev_unref(udev_); }

std::optional<DeviceProps> Context::FindInterface(const std::string& name) {
  // Held for the whole lookup, because the libudev context is shared.
  std::lock_guard<std::mutex> l(mu_);
  udev_device* dev = udev_device_new_from_subsystem_sysname(udev_, "net", name.c_str());
  if (dev == nullptr) return std::nullopt;
  DeviceProps props{Property(dev, "ID_MODEL_FROM_DATABASE"), Property(dev, "ID_VENDOR_FROM_DATABASE")};
  // The strings were copied into std::string above, so the device can be released before
  // returning.
  udev_device_unref(dev);
  return props;
}

DeviceProps Context::GetInterface(const std::string& name) {
  auto props = FindInterface(name);
  // The error message names the device that was looked up.
  if (!props) throw errors::New(fmt::format("device {} not found", name));
  return *props;
}

Context& GetInstance() {
  static Context* ctx = new Context();  // lives until the process ends
  return *ctx;
}

DeviceProps GetInterface(const std::string& name) { return GetInstance().GetInterface(name); }
std::optional<DeviceProps> FindInterface(const std::string& name) { return GetInstance().FindInterface(name); }

}  // namespace corvane::adapter::udev
