# Packages: a Debian package of the Linux build, a zip of each Windows build.
#   cmake --workflow --preset package    (everything lands in build/package/)
set(CPACK_PACKAGE_NAME velto)
set(CPACK_PACKAGE_VENDOR "the Velto developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report the headers of a bitmap file and count its colors")
set(CPACK_PACKAGE_CONTACT "the Velto developers <velto@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Two builds of one commit make the same packages, bit for bit: the times come from
# SOURCE_DATE_EPOCH, the directories' modes do not follow the umask, and the archives are
# written again without what CPack takes from the machine that builds them (umask,
# owner, the order of a directory listing, the time zone).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-repack.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_VELTO_AR ${CMAKE_AR})
  # The synopsis line is the summary above; this is the extended description.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "velto prints a fixed-layout report of the two header records of a Windows
bitmap (BMP) file: file size, width, height, planes, bits per pixel,
compression, image size, row direction and resolution. With the option /c
it counts the distinct colors of a 24-bit uncompressed image. Scripts read
its exit status.")
endif()
include(CPack)

# The Windows zips come from builds of their own, made with the mingw-w64 toolchains.
option(VELTO_PACKAGE_WINDOWS "Also build the Windows zips (needs mingw-w64)" OFF)
if(VELTO_PACKAGE_WINDOWS)
  include(ExternalProject)
  foreach(arch x86_64 i686)
    set(dir ${CMAKE_BINARY_DIR}/windows-${arch})
    ExternalProject_Add(velto_zip_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${dir}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-${arch}.cmake
                 -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_CHECKS=OFF
      INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake -B ${CMAKE_BINARY_DIR}
      BUILD_ALWAYS ON)
  endforeach()
endif()
