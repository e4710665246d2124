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
