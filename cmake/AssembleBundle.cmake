# Builds Pelmora.app beside its final place, signs it when a key is given, and
# only then puts it in place, so that a failed step never leaves half a bundle.
# Run by the PelmoraBundle target (cmake/PelmoraBundle.cmake) with:
#   BUNDLE      the bundle to make
#   INFO_PLIST  the property list for Contents/Info.plist
#   PROGRAMS    the programs for Contents/MacOS/ (list; may be empty)
#   PROGRAM_NAMES  their names in Contents/MacOS/, in the same order
#   RESOURCES   the files for Contents/Resources/ (list; may be empty)
#   SIGN_TOOL, KEY_FILE  pelmora-bundle-sign and the key file, or both empty

set(partial "${BUNDLE}.partial")
file(REMOVE_RECURSE "${partial}")

set(directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(directory "" "/Contents" "/Contents/MacOS" "/Contents/Resources")
  file(MAKE_DIRECTORY "${partial}${directory}")
  file(CHMOD "${partial}${directory}" PERMISSIONS ${directory_permissions})
endforeach()

file(COPY_FILE "${INFO_PLIST}" "${partial}/Contents/Info.plist")
file(CHMOD "${partial}/Contents/Info.plist" PERMISSIONS ${file_permissions})

foreach(program name IN ZIP_LISTS PROGRAMS PROGRAM_NAMES)
  file(COPY_FILE "${program}" "${partial}/Contents/MacOS/${name}")
  file(CHMOD "${partial}/Contents/MacOS/${name}" PERMISSIONS ${directory_permissions})
endforeach()

foreach(resource IN LISTS RESOURCES)
  get_filename_component(name "${resource}" NAME)
  file(COPY_FILE "${resource}" "${partial}/Contents/Resources/${name}")
  file(CHMOD "${partial}/Contents/Resources/${name}" PERMISSIONS ${file_permissions})
endforeach()

if(KEY_FILE)
  execute_process(COMMAND "${SIGN_TOOL}" sign "${partial}" "${KEY_FILE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE signer ERROR_VARIABLE reason)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${partial}")
    message(FATAL_ERROR "Signing Pelmora.app failed: ${reason}")
  endif()
  string(STRIP "${signer}" signer)
  message(STATUS "Pelmora.app signed by ${signer}")
endif()

file(REMOVE_RECURSE "${BUNDLE}")
file(RENAME "${partial}" "${BUNDLE}")
