// A request read from its proto3 JSON tree (lower camel case or proto field
// names, unknown fields dropped), straight through reflection: the journal
// reads many small requests and the text round trip through protobuf's own
// JSON parser costs more than the rest of a reload. Messages with map
// fields or well-known types go through that parser.
#pragma once

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

namespace corvane::adapter::recovery {

// Fills `msg` (cleared first) from `tree`. Throws errors::Error naming the
// field: a value of the wrong kind, a number out of the field's range or
// not whole, a string that is not UTF-8.
void ReadMessage(const nlohmann::json& tree, google::protobuf::Message* msg);

}  // namespace corvane::adapter::recovery
