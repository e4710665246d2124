/*
 * Moves one PCI function between kernel drivers by writing sysfs attributes. It checks the slot
 * and driver name, reads the current driver from the device's driver link, and confirms the new
 * driver's bind file exists. It then sets driver_override when the kernel offers it, unbinds,
 * binds, and clears the override. Every failure is thrown as BindError carrying the driver read at
 * the start, and a failed bind puts the function back on that driver.
 */
#include "pkg/pci/dpdk/dpdk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "pkg/pci/sysfs.h"
#include "pkg/syserr/syserr.h"

namespace corvane::pci::dpdk {
namespace {

// 0 or the system error number.
int writeFile(const std::string& path, std::string_view text) { return sysfs::WriteFile(path, text); }

// Gives 0 when the path exists, else the errno of stat, so callers can tell ENOENT from other
// failures.
int Stat(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// A kernel driver's name as a single path component.
bool PlainDriverName(std::string_view name) {
  static const std::regex re("[A-Za-z0-9_.-]+");
  // The character class allows no "/", and "." and ".." are refused by name because the class
  // would let them through.
  return name != "." && name != ".." && std::regex_match(name.begin(), name.end(), re);
}

[[noreturn]] void Fail(const errors::Error& err, const std::string& previous = "") {
  throw BindError(err, previous);
}

}  // namespace

// Each error is a function-local static, so every call gives the same object to wrap and to
// compare against.
#define CORVANE_DPDK_ERROR(Name, Text) \
  const errors::Error& Name() {        \
    static const errors::Error e(Text); \
    return e;                          \
  }
CORVANE_DPDK_ERROR(ErrInvalidPCISlot, "invalid PCISlot")
CORVANE_DPDK_ERROR(ErrInvalidDriver, "invalid driver")
CORVANE_DPDK_ERROR(ErrDeviceNotFound, "device not found")
CORVANE_DPDK_ERROR(ErrDevicePathNotFound, "device path not found")
CORVANE_DPDK_ERROR(ErrCurrentDriverExtract, "current driver extract failed")
CORVANE_DPDK_ERROR(ErrModuleNotLoaded, "module not loaded")
CORVANE_DPDK_ERROR(ErrOverrideFailed, "override failed")
CORVANE_DPDK_ERROR(ErrUnbindFailed, "unbind failed")
CORVANE_DPDK_ERROR(ErrBindFailed, "bind failed")
CORVANE_DPDK_ERROR(ErrBindWithoutOverride, "bind without override")
#undef CORVANE_DPDK_ERROR

bool PCISlotPattern(std::string_view slot) {
  static const std::regex re("^[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-9a-fA-F]$");
  // The separate line-feed test refuses any slot holding a newline, whatever the anchors match.
  return std::regex_search(slot.begin(), slot.end(), re) && slot.find('\n') == std::string_view::npos;
}

std::string currentDriverName(const std::string& dir) {
  const std::string link = dir + "/driver";
  struct stat st {};
  // A missing link means no driver is bound, given as "".
  if (::lstat(link.c_str(), &st) != 0 && errno == ENOENT) return "";
  char buf[4096];
  // One byte is kept back and the result is read as n bytes, since readlink does not terminate it;
  // a driver entry that is not a link fails here with EINVAL.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) throw BindError(errors::Errorf("{}: {}", ErrCurrentDriverExtract(), syserr::Errno(errno)), "");
  auto parts = sysfs::Split(std::string_view(buf, static_cast<std::size_t>(n)));
  return sysfs::TrimSpace(parts.back());
}

std::string Bind(std::string_view slot_view, std::string_view driver_view, const Sysfs& sysfs) {
  const std::string slot(slot_view), driver(driver_view);
  if (!PCISlotPattern(slot)) Fail(errors::Errorf("{}: {}", ErrInvalidPCISlot(), slot));
  if (sysfs::TrimSpace(driver).empty()) Fail(errors::Errorf("{}: empty", ErrInvalidDriver()));
  // "/" would leave the drivers directory; "." and ".." name the drivers
  // directory or the bus itself, so nothing else than a plain name passes.
  if (!PlainDriverName(driver)) Fail(errors::Errorf("{}: {}", ErrInvalidDriver(), driver));

  const std::string device_dir = sysfs.pci_bus + "/devices/" + slot;
  if (int err = Stat(device_dir); err == ENOENT) {
    Fail(errors::Errorf("{}: {}", ErrDeviceNotFound(), slot));
  } else if (err != 0) {
    Fail(errors::Errorf("{}: {}", ErrDevicePathNotFound(), syserr::Errno(err)));
  }

  // Read before the driver checks, so every later failure, even a missing module, reports it.
  const std::string previous = currentDriverName(device_dir);

  const std::string drivers = sysfs.pci_bus + "/drivers/";
  const std::string driver_dir = drivers + driver;
  if (int err = Stat(driver_dir); err != 0) {
    Fail(errors::Errorf("{}: {}: {}", ErrModuleNotLoaded(), driver, syserr::Errno(err)), previous);
  }
  // The function is already on the asked driver, so nothing is written.
  if (driver == previous) return previous;
  // The driver must be able to take the function before the current driver
  // lets go of it.
  if (int err = Stat(driver_dir + "/bind"); err != 0) {
    Fail(errors::Errorf("{}: {}: {}", ErrModuleNotLoaded(), driver, syserr::Errno(err)), previous);
  }

  const std::string override_path = device_dir + "/driver_override";
  bool override_set = false;
  // Written only when the attribute exists, so kernels without it get a plain unbind and bind and
  // no file is created.
  if (Stat(override_path) == 0) {
    if (int err = writeFile(override_path, driver + "\n"); err != 0) {
      Fail(errors::Errorf("{}: {}", ErrOverrideFailed(), syserr::Errno(err)), previous);
    }
    override_set = true;
  }

  if (!previous.empty()) {
    if (int err = writeFile(drivers + previous + "/unbind", slot); err != 0) {
      Fail(errors::Errorf("{}: {}: {}", ErrUnbindFailed(), syserr::Errno(err), previous), previous);
    }
  }

  if (int err = writeFile(driver_dir + "/bind", slot); err != 0) {
    // Cleared first, so that the previous driver may take the function back;
    // a function left without any driver is lost to the host.
    if (override_set) (void)writeFile(override_path, "\n");
    auto bind_err = errors::Errorf("{}: {}", ErrBindFailed(), syserr::Errno(err));
    if (!previous.empty()) {
      if (int back = writeFile(drivers + previous + "/bind", slot); back != 0) {
        Fail(errors::Errorf("{}; rebinding {} failed: {}", bind_err, previous, syserr::Errno(back)), previous);
      }
    }
    Fail(bind_err, previous);
  }

  // The override is cleared after success; a failure here leaves the function on the new driver
  // with the override still set.
  if (override_set) {
    if (int err = writeFile(override_path, "\n"); err != 0) {
      Fail(errors::Errorf("{}: {}", ErrBindWithoutOverride(), syserr::Errno(err)), previous);
    }
  }
  // The driver the function had at the start is returned; it is "" when it had none.
  return previous;
}

}  // namespace corvane::pci::dpdk
