# Every external library comes from Debian's packages (scripts/install-deps.sh).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

if(NOT PELMORA_FUZZ)
  pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
endif()

if(PELMORA_BUILD_TESTS AND NOT PELMORA_FUZZ)
  find_package(GTest REQUIRED)
  # The window tests ask the X server itself which window has the focus.
  pkg_check_modules(XCB_TESTS REQUIRED IMPORTED_TARGET xcb)
  include(GoogleTest)
endif()
if(PELMORA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
