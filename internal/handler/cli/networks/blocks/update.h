// The four update forms every network kind's `update` group is made of (the
// client does not know a network's kind: one message and one method a form,
// the kinds differ only in their texts):
//
//   MTU   --id --mtu            Networks.UpdateMTU
//   VNI   --id --vni            Networks.UpdateVNI
//   VLANs --id --add/--remove   Networks.AddRemoveVLANs (number lists, one of the two required)
//   VTEPs --id --add/--remove   Networks.AddRemoveVTEPs (texts split at commas)
//
// Each is a command object: --id is read as a UUID before the parser's
// required-flag check, and sent and printed in canonical form.
#pragma once

#include <string>

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::blocks {

struct UpdateTexts {
  std::string short_help;
  std::string example;
  std::string id_help;
  std::string value_help;  // --mtu or --vni; empty for the list forms
  std::string failure;     // "{}" takes the call's error
  std::string success;     // fmt: {0} the value (MTU, VNI forms), {1} the UUID
};

command::CommandPtr UpdateMTU(const UpdateTexts& texts);
command::CommandPtr UpdateVNI(const UpdateTexts& texts);
command::CommandPtr UpdateVLANs(const UpdateTexts& texts);
command::CommandPtr UpdateVTEPs(const UpdateTexts& texts);

}  // namespace corvane::handler::cli::networks::blocks
