# Warning, hardening and sanitizer flags shared by every target of the project.

add_library(pelmora_flags INTERFACE)
target_compile_options(pelmora_flags INTERFACE -Wall -Wextra -Wpedantic)
if(PELMORA_WERROR)
  target_compile_options(pelmora_flags INTERFACE -Werror)
endif()

target_compile_options(pelmora_flags INTERFACE -fstack-protector-strong)
target_link_options(pelmora_flags INTERFACE -Wl,-z,relro,-z,now)
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR PELMORA_SANITIZE OR PELMORA_FUZZ)
  # _FORTIFY_SOURCE needs optimisation and clashes with the sanitizers' interceptors.
else()
  target_compile_definitions(pelmora_flags INTERFACE _FORTIFY_SOURCE=2)
endif()

# Executables are position independent (-fPIE -pie).
include(CheckPIESupported)
check_pie_supported()

if(PELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELMORA_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
