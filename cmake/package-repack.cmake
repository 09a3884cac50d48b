# Run by cpack on each package it has written. CPack takes some of an archive's metadata
# from the machine that builds it; this writes the archive again with fixed values, so
# that two builds of one commit are the same bytes:
# - a .deb: the members of its outer ar archive get the modes of CPack's scratch files,
#   which follow the umask. ar in deterministic mode (D) writes them again, mode 0644,
#   owner 0:0, time 0, in the order CPack gave them. And the Installed-Size of its control
#   file adds in the sizes of directories, which depend on the file system the staging
#   tree is on: it is counted again as dpkg-gencontrol counts it, each file in whole KiB,
#   each directory or symbolic link as 1.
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

    file(MAKE_DIRECTORY ${work}/data ${work}/control)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ../data.tar.gz
                    WORKING_DIRECTORY ${work}/data COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${work}/data/*)
    set(kib 0)
    foreach(entry IN LISTS entries)
      if(IS_DIRECTORY ${entry} OR IS_SYMLINK ${entry})
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE ${entry} size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
      endif()
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ../control.tar.gz
                    WORKING_DIRECTORY ${work}/control COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB control_files RELATIVE ${work}/control ${work}/control/*)
    if(NOT control_files STREQUAL "control;md5sums")
      # Maintainer scripts would need their own modes.
      message(FATAL_ERROR "control.tar.gz holds ${control_files}, not only control and md5sums")
    endif()
    file(READ ${work}/control/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n"
           control "${control}")
    file(WRITE ${work}/control/control "${control}")
    set(mtime)
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
      set(mtime --mtime=@$ENV{SOURCE_DATE_EPOCH})
    endif()
    file(REMOVE ${work}/control.tar.gz)
    execute_process(COMMAND tar --format=gnu --owner=root:0 --group=root:0 --mode=0644 ${mtime}
                            -cf ../control.tar ./md5sums ./control
                    WORKING_DIRECTORY ${work}/control COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND gzip -9n control.tar WORKING_DIRECTORY ${work}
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
