# Install layout and the Debian package.
#
#   cmake --install BUILD            binaries, unit, manual pages, sample files
#   cpack -G DEB (in BUILD)          vexad_<version>_amd64.deb
#
# Nothing is installed into /etc/tolv: the package's postinst creates it and
# copies sample files there only when they are absent, so a reinstall or an
# upgrade never replaces an operator's configuration.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # A system daemon: /usr/sbin/vexad is where the unit and the manual expect it.
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

# Packaging needs vexad and vexactl, not the tests and benchmarks that "all"
# would build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vexad RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS vexactl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The unit: under the /usr prefix (the package) in Debian's /lib/systemd/system;
# under any other prefix (/usr/local, a staging tree given to --prefix) below
# that prefix, with ExecStart naming the daemon there, so an install never
# writes outside its prefix. The prefix is the one in force at install time.
install(CODE "
  set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(unit_dir /lib/systemd/system)
  endif()
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/systemd/vexad.service\" unit)
  string(REPLACE \"=/usr/sbin/vexad \"
         \"=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/vexad \" unit \"\${unit}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/unit/vexad.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${unit_dir}\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/unit/vexad.service\")
")

foreach(page vexad.8 vexactl.1 client.ini.5 vexa_spad.5)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexad)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vexad developers")
set(CPACK_PACKAGE_CONTACT "vexad developers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IP-security gateway daemon")
set(CPACK_PACKAGE_DESCRIPTION
    "vexad decides on the IPv4 packets that netfilter queue 0 hands it: it forwards,\n"
    "rejects or tunnels them (compressed, encrypted, authenticated, in UDP) to a peer\n"
    "gateway by its security policy database. vexactl drives its control service.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
# The unit's directory is absolute: stage through DESTDIR so it lands in the
# package, never in the building machine's /lib. The package lives in /usr
# whatever prefix this tree was configured with for cmake --install.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries; the tools the daemon runs are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iptables, iproute2, bash")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
