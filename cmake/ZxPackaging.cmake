# Packaging of the installed driver: a CMake package (find_package(ZX4127) gives the imported
# target ZX4127::ZX4127) and pkg-config files (zx4127.pc; zxvisa.pc for our VISA library alone). Both are relocatable: they find
# the prefix from their own location, so an install tree can be moved or installed with --prefix.
include(CMakePackageConfigHelpers)

set(ZX_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZX4127)

if(TARGET zx4127)
  # $ORIGIN: an installed driver finds our platform libraries beside it, wherever the prefix is.
  set_target_properties(zx4127 PROPERTIES EXPORT_NAME ZX4127 INSTALL_RPATH "$ORIGIN")
  # The driver's own libraries go into the package too, so that the linker of a consumer finds
  # the driver's dependencies (ZX4127::ivi_session, ...); their files are installed once.
  foreach(platform ivi_session ivi_config visa)
    if(TARGET ${platform})
      install(TARGETS ${platform} EXPORT ZX4127Targets
              LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
              RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    endif()
  endforeach()
  install(TARGETS vi_types EXPORT ZX4127Targets COMPONENT dev)
  install(EXPORT ZX4127Targets NAMESPACE ZX4127:: DESTINATION ${ZX_PACKAGE_CMAKE_DIR} COMPONENT dev)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZX4127Config.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/ZX4127Config.cmake
  INSTALL_DESTINATION ${ZX_PACKAGE_CMAKE_DIR})
# A 64-bit and a 32-bit install are different packages: the version file refuses the other width.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/ZX4127ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ZX4127Config.cmake ${CMAKE_BINARY_DIR}/packaging/ZX4127ConfigVersion.cmake
        DESTINATION ${ZX_PACKAGE_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix relative to the .pc file's directory.
set(ZX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZX_PKGCONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${ZX_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZX_PKGCONFIG_TO_PREFIX "${ZX_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zx4127.pc.in ${CMAKE_BINARY_DIR}/packaging/zx4127.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zx4127.pc DESTINATION ${ZX_PKGCONFIG_DIR} COMPONENT dev)
# Our VISA library on its own (libVISA64 / libVISA32 and vi_visa.h), for programs that call VISA.
if(TARGET visa)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zxvisa.pc.in ${CMAKE_BINARY_DIR}/packaging/zxvisa.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/zxvisa.pc DESTINATION ${ZX_PKGCONFIG_DIR} COMPONENT dev)
endif()

# Sonames as Debian expects them: lib<name>.so.<major>, with the development link beside it.
foreach(library ivi_session ivi_config visa)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/ZxDebian.cmake)
