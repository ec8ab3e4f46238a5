# Debian packages, built by CPack's DEB generator from a tree configured with
# -DZX4127_DEB_PACKAGING=ON (scripts/package.sh does it for both widths):
#   libzx4127-64-1 (amd64) / libzx4127-1 (i386)  the driver and its three platform libraries
#   zx4127-dev (amd64, i386)                      headers, CMake package, pkg-config file, links
#   zx4127-tools (amd64)                          zx4127, zx4127-sim and zx4127-gateway
#   zx4127-common (all)                           the default configuration store, a conffile,
#                                                 and the udev rule for USB instruments
#   python3-zx4127 (all)                          the Python package zx4127
option(ZX4127_DEB_PACKAGING "Configure the tree for building Debian packages" OFF)
if(NOT ZX4127_DEB_PACKAGING)
  return()
endif()

set(ZX_DEB_MAINTAINER "ZX4127 driver developers <zx4127-dev@lists.example.org>")
if(ZX4127_32BIT)
  set(ZX_DEB_ARCH i386)
  set(ZX_DEB_COMPONENTS runtime dev)
else()
  set(ZX_DEB_ARCH amd64)
  set(ZX_DEB_COMPONENTS runtime dev tools common)
  if(EXISTS ${PROJECT_SOURCE_DIR}/python/CMakeLists.txt)
    list(APPEND ZX_DEB_COMPONENTS python)
  endif()
endif()
set(ZX_DEB_runtime_NAME libzx4127${ZX_SUFFIX}-${PROJECT_VERSION_MAJOR})
string(REPLACE "_" "-" ZX_DEB_runtime_NAME "${ZX_DEB_runtime_NAME}")
set(ZX_DEB_dev_NAME zx4127-dev)
set(ZX_DEB_tools_NAME zx4127-tools)
set(ZX_DEB_common_NAME zx4127-common)
set(ZX_DEB_python_NAME python3-zx4127)

# Every package carries its copyright file and changelog; the date comes from SOURCE_DATE_EPOCH
# when it is set, so that two builds of one tree give the same files.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_zx_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE _zx_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _zx_epoch)
    set(_zx_epoch 0)
  endif()
endif()
execute_process(COMMAND date -u -R -d @${_zx_epoch} OUTPUT_VARIABLE ZX_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND sh -c "gzip -9nc changelog > changelog.gz && touch -d @${_zx_epoch} changelog.gz"
                WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
foreach(component ${ZX_DEB_COMPONENTS})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZX_DEB_${component}_NAME} COMPONENT ${component})
endforeach()

# Manual pages of the tools.
foreach(page zx4127.1 zx4127-sim.1 zx4127-gateway.1)
  execute_process(COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/docs/man/${page}' > '${CMAKE_BINARY_DIR}/debian/${page}.gz'")
  install(FILES ${CMAKE_BINARY_DIR}/debian/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()

# The libraries' packages let dpkg's ldconfig trigger run; scripts/package.sh drops the
# maintainer scripts that CPack writes to call ldconfig itself.
file(WRITE ${CMAKE_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/runtime/triggers)

# The udev rule that lets users open USBTMC devices: one file for both widths, so it lives in
# the common package that both library packages depend on.
install(FILES ${PROJECT_SOURCE_DIR}/runtime/visa/udev/60-zx4127-usbtmc.rules
        DESTINATION lib/udev/rules.d COMPONENT common)

# dpkg keeps the user's edits of the store across upgrades and removal (until purge).
file(WRITE ${CMAKE_BINARY_DIR}/debian/common/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ivi/IviConfigurationStore.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zx4127)
set(CPACK_PACKAGE_VENDOR "ZX4127 driver developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZX_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${ZX_DEB_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the build tree; the packages name them by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_zx_version_dep "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZX_DEB_runtime_NAME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "zx4127-common ${_zx_version_dep}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "ZX4127 IVI-C multimeter driver and its platform libraries (${ZX_DEB_ARCH})
The IviDmm-class driver of the ZX4127 and ZX4127E bench multimeters,
libZX4127${ZX_SUFFIX}.so, with the IVI session services, the IVI
configuration server and the VISA library it uses.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZX_DEB_dev_NAME})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZX_DEB_runtime_NAME} ${_zx_version_dep}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "development files of the ZX4127 IVI-C multimeter driver
Headers of the driver and of its platform libraries, the CMake package
ZX4127::ZX4127 and the pkg-config file zx4127.pc.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZX_DEB_tools_NAME})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ZX_DEB_runtime_NAME} ${_zx_version_dep}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tool and simulator of the ZX4127 multimeters
zx4127 identifies, configures and reads a ZX4127 multimeter through the
driver; zx4127-sim simulates the instrument on a TCP socket and a
pseudo-terminal; zx4127-gateway serves a local instrument to the LAN
over HiSLIP and VXI-11 (with a systemd unit per instrument).")
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${ZX_DEB_common_NAME})
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/common/conffiles)
set(CPACK_COMPONENT_COMMON_DESCRIPTION
    "default IVI configuration store of the ZX4127 multimeter driver
The configuration store file /etc/ivi/IviConfigurationStore.json with the
driver's software module and a simulated sample session, and the udev rule
that lets the logged-in user and the group plugdev open USB instruments
(USBTMC) without root.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${ZX_DEB_python_NAME})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3:any, libzx4127-64-1 ${_zx_version_dep} | libzx4127-1 ${_zx_version_dep}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python package of the ZX4127 IVI-C multimeter driver
The module zx4127: sessions of the driver as Python objects, measurements,
the driver's attributes as properties, errors as exceptions and service
requests as callbacks, over the driver library through ctypes.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "libjs-chart.js")
include(CPack)
