# Run by cpack between the install into its staging tree and the archive. The install
# makes directories with modes that follow the umask of whoever builds, and
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS cannot widen them; in a package they are
# 0755.
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    file(CHMOD ${entry} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
