# Installing and packaging with cpack, from either build directory:
#   Windows build: a zip with kaviro.exe, kaviro-cli.exe, README.md and docs/
#   native build:  a tarball and a .deb with kaviro-cli, kaviro-sim, the udev
#                  rule for the USB HID bridge and README.Linux
#   wasm build:    kaviro-web-VERSION.zip, the web page's folder (web/), with
#                  README.md and docs/
# The targets' own install() rules use KAVIRO_INSTALL_BINDIR from here.
if(EMSCRIPTEN)
  set(KAVIRO_INSTALL_BINDIR .)
  set(docs_dir docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kaviro-web-${PROJECT_VERSION})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT docs)
elseif(WIN32)
  set(KAVIRO_INSTALL_BINDIR .)
  set(docs_dir docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT docs)
else()
  include(GNUInstallDirs)
  set(KAVIRO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(docs_dir ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ DEB)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/README.Linux
          DESTINATION ${docs_dir} COMPONENT docs)
  # udev reads /lib/udev/rules.d, outside the prefix: the tarball keeps the
  # rule for the user to copy, the .deb moves it there (PackagingGenerators.cmake).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/99-kaviro.rules
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kaviro COMPONENT docs)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${docs_dir} COMPONENT docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_PACKAGE_NAME kaviro)
set(CPACK_PACKAGE_VENDOR "Kaviro")
set(CPACK_PACKAGE_CONTACT "Kaviro maintainers <kaviro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Writes firmware (.mot) into the H8 flash of a robot controller board")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # libhidapi-hidraw0, libc, libstdc++
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kaviro-cli writes a Motorola S-record firmware image into the on-chip flash\n\
of the H8 microcontroller on a robot controller board, over the robot's\n\
USB-serial port or its USB HID bridge, and verifies every written block.\n\
kaviro-sim is a virtual robot for trying it without hardware.")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingGenerators.cmake)
include(CPack)
