// `network fdb`: flush and show a network's forwarding database.
#pragma once

#include <iosfwd>

#include <google/protobuf/repeated_ptr_field.h>

#include "pkg/command/command.h"

namespace network {
class GetFDBResponse_entry;
}

namespace corvane::handler::cli::networks::fdb {

command::CommandPtr NewCommand();
// The entries as one light box table.
void printFDB(std::ostream& out, const google::protobuf::RepeatedPtrField<::network::GetFDBResponse_entry>& entries);

}  // namespace corvane::handler::cli::networks::fdb
