# Every library comes from Debian 12's packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)

if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Further packages are looked up by the directories that use them, with
# find_package/pkg_check_modules guarded by if(NOT TARGET ...) so that two
# directories can ask for the same one.

# Everything the programs link, found once here at the top so that the
# imported targets are visible in every package directory.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(CLI11 REQUIRED IMPORTED_TARGET GLOBAL CLI11)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
pkg_check_modules(LIBPCAP REQUIRED IMPORTED_TARGET GLOBAL libpcap)
pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET GLOBAL libnl-3.0 libnl-route-3.0)
pkg_check_modules(LIBMNL REQUIRED IMPORTED_TARGET GLOBAL libmnl)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET GLOBAL uuid)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
pkg_check_modules(LIBVIRT REQUIRED IMPORTED_TARGET GLOBAL libvirt)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET GLOBAL libxml-2.0)
find_program(PROTOC_EXECUTABLE protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
