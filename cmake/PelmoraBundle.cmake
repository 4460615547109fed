# The application bundle build/<dir>/Pelmora.app:
#
#   Contents/Info.plist                 identifier, executable, version, build, update settings
#   Contents/MacOS/Pelmora              the application      } each only when its
#   Contents/MacOS/pelmora-agent        the agent client     } program is part of
#   Contents/MacOS/pelmora-updater      the update installer } this build
#   Contents/Resources/                 the files of Resources/Core/, the fonts and
#                                       pelmora.pam (the PAM service, for scripts/install-app.sh)
#   Contents/_CodeSignature/CodeResources   when PELMORA_SIGNING_KEY_FILE names a key
#
# The signing key never lives in the source tree: PELMORA_SIGNING_KEY_FILE names
# a file that holds it (see Sources/PelmoraUpdater/BundleSignTool.cpp).

if(PELMORA_FUZZ)
  return()
endif()

set(PELMORA_UPDATE_FEED_URL "" CACHE STRING "Update feed address written to Info.plist as PMUpdateFeedURL (left out when empty)")
set(PELMORA_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 update key written to Info.plist as PMUpdatePublicKey (left out when empty)")
set(PELMORA_SIGNING_KEY_FILE "" CACHE FILEPATH "File holding the bundle signing key; the bundle is left unsigned when empty")

set(PELMORA_BUNDLE_DIR "${PROJECT_BINARY_DIR}/Pelmora.app")

# Contents/Info.plist
function(pelmora_plist_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(pelmora_plist_entries "")
foreach(pair IN ITEMS
    "CFBundleIdentifier=org.pelmora.Pelmora"
    "CFBundleExecutable=Pelmora"
    "CFBundleName=Pelmora"
    "CFBundlePackageType=APPL"
    "CFBundleShortVersionString=${PROJECT_VERSION}"
    "CFBundleVersion=${PELMORA_BUILD_NUMBER}"
    "PMUpdateFeedURL=${PELMORA_UPDATE_FEED_URL}"
    "PMUpdatePublicKey=${PELMORA_UPDATE_PUBLIC_KEY}")
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} key)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 value)
  if(value STREQUAL "")
    continue()
  endif()
  pelmora_plist_escape(value "${value}")
  string(APPEND pelmora_plist_entries "\t<key>${key}</key>\n\t<string>${value}</string>\n")
endforeach()
set(PELMORA_INFO_PLIST "${PROJECT_BINARY_DIR}/PelmoraBundle/Info.plist")
file(CONFIGURE OUTPUT "${PELMORA_INFO_PLIST}" CONTENT [=[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
@pelmora_plist_entries@</dict>
</plist>
]=] @ONLY)

# Programs that are not part of this build yet are left out.
set(pelmora_bundle_programs "")
set(pelmora_bundle_program_names "")
set(pelmora_bundle_depends "")
foreach(target IN ITEMS Pelmora pelmora-agent pelmora-updater)
  if(TARGET ${target})
    list(APPEND pelmora_bundle_programs "$<TARGET_FILE:${target}>")
    list(APPEND pelmora_bundle_program_names ${target})
    list(APPEND pelmora_bundle_depends ${target})
  endif()
endforeach()

file(GLOB pelmora_bundle_resources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Resources/Core/*")
# The PAM service of owner verification; the install script puts it in
# /etc/pam.d where it has the rights to.
list(APPEND pelmora_bundle_resources "${PROJECT_SOURCE_DIR}/Resources/PAM/pelmora.pam")
# The interface's monospaced font, from Debian's fonts-jetbrains-mono, with its
# licence (the application's FontLoader reads it from Contents/Resources).
foreach(face Regular Medium SemiBold Bold)
  set(pelmora_font "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-${face}.ttf")
  if(EXISTS "${pelmora_font}")
    list(APPEND pelmora_bundle_resources "${pelmora_font}")
  endif()
endforeach()
if(EXISTS "/usr/share/doc/fonts-jetbrains-mono/copyright")
  configure_file("/usr/share/doc/fonts-jetbrains-mono/copyright"
                 "${PROJECT_BINARY_DIR}/PelmoraBundle/JetBrainsMono-LICENSE.txt" COPYONLY)
  list(APPEND pelmora_bundle_resources "${PROJECT_BINARY_DIR}/PelmoraBundle/JetBrainsMono-LICENSE.txt")
endif()

set(pelmora_sign_tool "")
set(pelmora_key_file "")
if(PELMORA_SIGNING_KEY_FILE)
  get_filename_component(pelmora_key_file "${PELMORA_SIGNING_KEY_FILE}" ABSOLUTE)
  if(NOT EXISTS "${pelmora_key_file}")
    message(FATAL_ERROR "PELMORA_SIGNING_KEY_FILE names no file: ${pelmora_key_file}")
  endif()
  if(NOT TARGET pelmora-bundle-sign)
    message(FATAL_ERROR "Signing the bundle needs the pelmora-bundle-sign program (Sources/PelmoraUpdater)")
  endif()
  set(pelmora_sign_tool "$<TARGET_FILE:pelmora-bundle-sign>")
  list(APPEND pelmora_bundle_depends pelmora-bundle-sign)
endif()

set(pelmora_bundle_stamp "${PROJECT_BINARY_DIR}/PelmoraBundle/assembled.stamp")
add_custom_command(
  OUTPUT "${pelmora_bundle_stamp}"
  COMMAND "${CMAKE_COMMAND}"
          "-DBUNDLE=${PELMORA_BUNDLE_DIR}"
          "-DINFO_PLIST=${PELMORA_INFO_PLIST}"
          "-DPROGRAMS=${pelmora_bundle_programs}"
          "-DPROGRAM_NAMES=${pelmora_bundle_program_names}"
          "-DRESOURCES=${pelmora_bundle_resources}"
          "-DSIGN_TOOL=${pelmora_sign_tool}"
          "-DKEY_FILE=${pelmora_key_file}"
          -P "${PROJECT_SOURCE_DIR}/cmake/AssembleBundle.cmake"
  COMMAND "${CMAKE_COMMAND}" -E touch "${pelmora_bundle_stamp}"
  DEPENDS ${pelmora_bundle_depends} ${pelmora_bundle_resources} "${PELMORA_INFO_PLIST}"
          "${PROJECT_SOURCE_DIR}/cmake/AssembleBundle.cmake" ${pelmora_key_file}
  COMMENT "Assembling Pelmora.app"
  VERBATIM)
add_custom_target(PelmoraBundle ALL DEPENDS "${pelmora_bundle_stamp}")
