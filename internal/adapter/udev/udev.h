// The hardware model and vendor of a network device from the udev database,
// through libudev. Host devices read them when their details are built.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/errors/error.h"

struct udev;

namespace corvane::adapter::udev {

struct DeviceProps {
  std::string Model;
  std::string Vendor;
};

// The process-wide libudev context, made on first use; calls on it run one
// at a time.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  DeviceProps GetInterface(const std::string& name);
  // Nothing when udev has no such network device.
  std::optional<DeviceProps> FindInterface(const std::string& name);

 private:
  std::mutex mu_;  // guards udev_: libudev contexts are not thread-safe
  struct ::udev* udev_;
};

Context& GetInstance();

// "Unknown" for a property the database lacks; "device <name> not found"
// when udev has no such network device.
DeviceProps GetInterface(const std::string& name);
// The same, with nothing for a device udev does not know (a link that has
// no record: one of another network namespace than the sysfs mounted
// here, for instance). Other failures still throw.
std::optional<DeviceProps> FindInterface(const std::string& name);

}  // namespace corvane::adapter::udev
