# The flow model's own sources (matches, actions, entries, tables), without
# the switch sessions: what the lifetime test and the match fuzz target
# compile again under their sanitizers. Included, so both stay in step with
# the library.
set(CORVANE_FLOW_MODEL_SOURCES
  register.cpp match.cpp match_text.cpp match_normalize.cpp match_proto.cpp action.cpp
  register_field.cpp table.cpp flow_table_entry.cpp flow_message.cpp)
list(TRANSFORM CORVANE_FLOW_MODEL_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/internal/adapter/ovs/vswitchd/)
