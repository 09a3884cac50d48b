# Run by cpack on each package it has written. CPack takes some of an archive's metadata
# from the machine that builds it; this writes the archive again with fixed values, so
# that two builds of one commit are the same bytes:
# - a .deb: the members of its outer ar archive get the modes of CPack's scratch files,
#   which follow the umask. ar in deterministic mode (D) writes them again, mode 0644,
#   owner 0:0, time 0, in the order CPack gave them.
# - a .zip: CPack adds the files in the order the file system lists them, records the
#   builder's uid and gid, and writes DOS times in the local time zone. zip -X records no
#   owner; it is given the files sorted, their times set to SOURCE_DATE_EPOCH, in UTC.
#   Their modes are the ones the install gave them.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/repack)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND ${CPACK_VELTO_AR} t ${package}
                    OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" members "${members}")
    execute_process(COMMAND ${CPACK_VELTO_AR} x ${package} WORKING_DIRECTORY ${work}
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package})
    execute_process(COMMAND ${CPACK_VELTO_AR} rcD ${package} ${members}
                    WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${work})

  elseif(package MATCHES "\\.zip$")
    find_program(VELTO_ZIP zip)
    if(NOT VELTO_ZIP)
      message(FATAL_ERROR "zip not found: it writes the Windows zips with fixed metadata")
    endif()
    # CPack's zip holds the install tree under its top-level directory.
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
    file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${top}
         ${CPACK_TEMPORARY_DIRECTORY}/*)
    list(SORT members)
    # The same members as CPack's zip, or this would change what the zip holds.
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${package}
                    OUTPUT_VARIABLE listed OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" listed "${listed}")
    list(SORT listed)
    if(NOT listed STREQUAL members)
      message(FATAL_ERROR "${package} holds ${listed}, the install tree ${members}")
    endif()
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
      execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${members}
                      WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(REMOVE ${package})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${VELTO_ZIP} -q -X ${package} ${members}
                    WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
