// Driver binding of one PCI function through the kernel's PCI sysfs
// interface: the NIC object hands a NIC to a DPDK-capable driver
// ("uio_pci_generic") and gives it back to its native driver later.
//
// Bind keeps no state and takes no lock. Its failures are the fixed errors
// below, each wrapped with its details (the slot, the driver, the system
// error, all reachable with errors::Is / errors::As). The driver name comes
// from stored configuration, so only a plain driver name is accepted, the
// driver must be able to take the function before the current driver lets
// go of it, and a failed bind puts the function back on its previous driver.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/pci/pci.h"

namespace corvane::pci::dpdk {

// A PCI function's name: four, two and two hexadecimal digits separated by
// ":", a ".", one hexadecimal digit; either case; nothing before or after.
bool PCISlotPattern(std::string_view slot);

const errors::Error& ErrInvalidPCISlot();         // "invalid PCISlot"
const errors::Error& ErrInvalidDriver();          // "invalid driver"
const errors::Error& ErrDeviceNotFound();         // "device not found"
const errors::Error& ErrDevicePathNotFound();     // "device path not found"
const errors::Error& ErrCurrentDriverExtract();   // "current driver extract failed"
const errors::Error& ErrModuleNotLoaded();        // "module not loaded"
const errors::Error& ErrOverrideFailed();         // "override failed"
const errors::Error& ErrUnbindFailed();           // "unbind failed"
const errors::Error& ErrBindFailed();             // "bind failed"
const errors::Error& ErrBindWithoutOverride();    // "bind without override"

// A failed Bind: the wrapped error, and the driver the function had when the
// call began ("" for failures before it was read, or when it had none).
class BindError : public errors::Error {
 public:
  BindError(const errors::Error& err, std::string previous) : errors::Error(err), previous_(std::move(previous)) {}
  const std::string& Previous() const { return previous_; }
  CORVANE_ERROR_CLONEABLE(BindError)

 private:
  std::string previous_;
};

// Moves the function `slot` to `driver`; gives the driver it had before ("" if
// none). Throws BindError.
std::string Bind(std::string_view slot, std::string_view driver, const Sysfs& sysfs = {});

// The driver bound to the function directory `dir`: the last component of
// its "driver" link, "" when there is none.
std::string currentDriverName(const std::string& dir);

}  // namespace corvane::pci::dpdk
