# Read by cpack before it packs. Every time written into a package (of its members, and
# in the PE header that strip writes again) is SOURCE_DATE_EPOCH, not the clock, and with
# it set CPack leaves the time out of its gzip headers. Unless it is set, it is the time
# of the last commit of the git checkout the source is in: builds of one commit then
# make the same bytes.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  find_program(VELTO_GIT git)
  if(VELTO_GIT)
    execute_process(
      COMMAND ${VELTO_GIT} -C ${CMAKE_CURRENT_LIST_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    endif()
  endif()
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    message(STATUS "Neither SOURCE_DATE_EPOCH nor a git checkout: the packages carry the time of this build")
  endif()
endif()
