// The seams through which the network kinds reach the interface objects'
// listings and MTU changes (network.h), filled in with the interface
// package's own operations. The engine calls it once at start; tests may
// set a seam of their own instead.
#pragma once

#include <memory>

#include "internal/objects/networks/network.h"

namespace corvane::objects::interfaces {
class Libvirt;
}

namespace corvane::objects::networks {

// SetVMInterfaceLister (the VM interfaces on the network's bridges),
// SetVMInterfacesMTUSetter and SetInternalInterfacesMTUSetter (each list
// changed together, in one transaction).
void UseInterfaceObjects();

// A VM interface object as a network holds it.
std::shared_ptr<VMInterface> AsVMInterface(std::shared_ptr<interfaces::Libvirt> vm);

}  // namespace corvane::objects::networks
