// The libvirt adapter's error vocabulary. Callers test with errors::Is:
// ErrDomainNotFound tells a missing virtual machine from a libvirt failure,
// ErrInterfaceNotFound a missing NIC. None of them carries stack frames.
#pragma once

#include "pkg/errors/error.h"

namespace corvane::adapter::libvirt::errors {

const corvane::errors::Error& ErrNotFound();              // "not found"
const corvane::errors::Error& ErrAlreadyExists();         // "already exists"
const corvane::errors::Error& ErrNotInitialized();        // "not initialized"
const corvane::errors::Error& ErrClientAlreadyExists();   // "client already exists"
const corvane::errors::Error& ErrClientNotInitialized();  // "client not initialized"
const corvane::errors::Error& ErrDomainNotFound();        // "domain not found"
const corvane::errors::Error& ErrInterfaceNotFound();     // "interface not found"
const corvane::errors::Error& ErrVCPUNotFound();          // "VCPU not found"

}  // namespace corvane::adapter::libvirt::errors
