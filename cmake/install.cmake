include(GNUInstallDirs)
if(WIN32)
  # Unpacked anywhere from a zip: the program beside its README and license.
  install(TARGETS velto RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  return()
endif()

install(TARGETS velto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page and the changelog are installed compressed, as man and Debian expect;
# -n keeps the file name and time out of the gzip header, so the bytes are reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(velto_gzipped)
foreach(source doc/velto.1 doc/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/gz/${name}.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${gzipped}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND velto_gzipped ${gzipped})
endforeach()
add_custom_target(velto_docs ALL DEPENDS ${velto_gzipped})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gz/velto.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/doc/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/gz/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
