// SR-IOV of a host NIC: its PCI address, its virtual functions' addresses,
// whether it is itself a VF, its decoded SR-IOV capability, and switching VFs
// on and off through `sriov_numvfs`. pkg/pci/sriov is the callers' facade.
//
// The lookups never fail: what cannot be resolved, listed or read becomes the
// empty text, false or an unsupported capability. SetSRIOV_ throws one of
// the fixed errors below, unwrapped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/pci/pci.h"

namespace corvane::pci::sriov::internal {

const errors::Error& ErrInvalidPCI();              // "invalid PCI"
const errors::Error& ErrInvalidVFNumber();         // "invalid VF number"
const errors::Error& ErrIOMMUDisabled();           // "IOMMU disabled"
const errors::Error& ErrSRIOVAlreadyConfigured();  // "SR-IOV already configured"
const errors::Error& ErrSRIOVAlreadyDisabled();    // "SR-IOV already disabled"
const errors::Error& ErrInternal();                // "internal error"

// The SR-IOV extended capability of one PCI function, read afresh for each
// query. All zero (IsSupported false) when no capability was found.
class Capability {
 public:
  std::uint16_t DeviceId() const { return device_id_; }
  std::uint8_t FDL() const { return fdl_; }
  bool IOVCap10BitTagReq() const { return iov_cap_.ten_bit_tag_req; }
  std::uint16_t IOVCapIntMsgNum() const { return iov_cap_.int_msg_num; }
  bool IOVCapMigration() const { return iov_cap_.migration; }
  bool IOVCtl10BitTagReq() const { return iov_ctl_.ten_bit_tag_req; }
  bool IOVCtlARIHierarchy() const { return iov_ctl_.ari_hierarchy; }
  bool IOVCtlEnable() const { return iov_ctl_.enable; }
  bool IOVCtlInterrupt() const { return iov_ctl_.interrupt; }
  bool IOVCtlMSE() const { return iov_ctl_.mse; }
  bool IOVCtlMigration() const { return iov_ctl_.migration; }
  bool IOVStaMigration() const { return iov_sta_.migration; }
  std::uint16_t InitialVF() const { return initial_vf_; }
  bool IsSupported() const { return support_; }
  std::uint16_t NumberVF() const { return num_vf_; }
  std::uint16_t OffsetVF() const { return offset_vf_; }
  std::uint16_t Stride() const { return stride_; }
  std::uint32_t SupPageSize() const { return sup_page_size_; }
  std::uint32_t SysPageSize() const { return sys_page_size_; }
  std::uint16_t TotalVF() const { return total_vf_; }

 private:
  friend Capability CapabilitySRIOV_(const Host& host, std::string_view address);
  void decode(const Device& dev, std::uint32_t header);

  bool support_ = false;
  struct {
    bool migration = false;
    bool ten_bit_tag_req = false;
    std::uint16_t int_msg_num = 0;
  } iov_cap_;
  struct {
    bool enable = false;
    bool migration = false;
    bool interrupt = false;
    bool mse = false;
    bool ari_hierarchy = false;
    bool ten_bit_tag_req = false;
  } iov_ctl_;
  struct {
    bool migration = false;
  } iov_sta_;
  std::uint16_t initial_vf_ = 0;
  std::uint16_t total_vf_ = 0;
  std::uint16_t num_vf_ = 0;
  std::uint8_t fdl_ = 0;
  std::uint16_t offset_vf_ = 0;
  std::uint16_t stride_ = 0;
  std::uint16_t device_id_ = 0;
  std::uint32_t sup_page_size_ = 0;
  std::uint32_t sys_page_size_ = 0;
};

// The PCI address of the interface's function: the nearest path component
// holding one, walking up from the end of its resolved device path.
std::string GetPCIAddress_(const Host& host, std::string_view name);
// The PCI address of VF `vf` of the interface, or "".
std::string GetVFPCIAddress_(const Host& host, std::string_view name, std::uint8_t vf);
// Whether the interface's function is a VF (has a `physfn` link).
bool IsVF_(const Host& host, std::string_view name);
// The SR-IOV capability of the function at `address`.
Capability CapabilitySRIOV_(const Host& host, std::string_view address);
// True when the host has an active IOMMU.
bool isEnableIOMMU(const Host& host);
// Writes `count` VFs (0 switches them off) after the checks, in this order:
// IOMMU, PCI address, already configured/disabled, count above TotalVFs.
void SetSRIOV_(const Host& host, std::string_view name, std::uint8_t count);

}  // namespace corvane::pci::sriov::internal
