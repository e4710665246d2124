# Run after protoc on one schema file: makes the generated C++ compile where
# a schema name is no valid C++ name, without touching what the schema
# defines (message names, field numbers, the embedded descriptors and so the
# wire and JSON forms).
#
#   cmake -DFILES="a.pb.h;a.pb.cc;..." -P mend_generated.cmake
#
# 1. Proto packages named after a C++ keyword get the namespace <name>_
#    (package static -> namespace static_). Descriptor text names packages
#    with dots (".static.Route"), never with "::", so it is left alone.
# 2. route.DirectionFilter has a field Direction and a nested enum direction.
#    The generator lower-cases field accessors, so the class would declare
#    both a type and a function named direction. The nested typedef is
#    dropped; the enum keeps its generated outer name
#    route::DirectionFilter_direction and the constants
#    route::DirectionFilter::IMPORT / EXPORT.
# 3. The generated synchronous server bases answer a method that an
#    implementation leaves out with UNIMPLEMENTED and an empty text; the API
#    answers "method <Name> not implemented", as its clients expect.

set(keyword_packages static)

function(replace_checked content_var from to what)
  string(FIND "${${content_var}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "mend_generated: ${what}: '${from}' not found; "
      "the generator's output changed, review this mend")
  endif()
  string(REPLACE "${from}" "${to}" out "${${content_var}}")
  set(${content_var} "${out}" PARENT_SCOPE)
endfunction()

foreach(file ${FILES})
  file(READ "${file}" content)
  set(original "${content}")

  foreach(pkg ${keyword_packages})
    string(REPLACE "namespace ${pkg} {" "namespace ${pkg}_ {" content "${content}")
    string(REPLACE "}  // namespace ${pkg}\n" "}  // namespace ${pkg}_\n" content "${content}")
    string(REPLACE "::${pkg}::" "::${pkg}_::" content "${content}")
  endforeach()

  if(file MATCHES "/router/route\\.pb\\.h$")
    set(type DirectionFilter_direction)
    replace_checked(content "  typedef ${type} direction;\n" "" "route.DirectionFilter")
    replace_checked(content "static constexpr direction " "static constexpr ${type} "
      "route.DirectionFilter")
    replace_checked(content "std::is_same<T, direction>" "std::is_same<T, ${type}>"
      "route.DirectionFilter")
    replace_checked(content "      direction* value)" "      ${type}* value)"
      "route.DirectionFilter")
  endif()

  if(file MATCHES "\\.grpc\\.pb\\.cc$")
    set(default_body
      "(::Service::([A-Za-z0-9_]+)\\([^\n]*\\) {\n(  \\(void\\) [a-z]+;\n)+  return ::grpc::Status\\(::grpc::StatusCode::UNIMPLEMENTED, )\"\"\\);")
    string(REGEX REPLACE "${default_body}" "\\1\"method \\2 not implemented\");"
      content "${content}")
    string(FIND "${content}" "UNIMPLEMENTED, \"\")" left)
    if(NOT left EQUAL -1)
      message(FATAL_ERROR "mend_generated: ${file}: a default method body kept its empty "
        "text; the generator's output changed, review this mend")
    endif()
  endif()

  if(NOT content STREQUAL original)
    file(WRITE "${file}" "${content}")
  endif()
endforeach()
