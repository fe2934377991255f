# Installing and packaging with cpack, from either build directory:
#   Windows build: kaviro-V-windows-x64.zip: kaviro.exe, kaviro-cli.exe,
#                  LICENSE.txt and the user's guide in Japanese and English
#   native build:  kaviro_V_amd64.deb (kaviro-cli, its manual page and shell
#                  completions, the udev rule for the USB HID bridge, the
#                  user's documents), kaviro-sim_V_amd64.deb (the virtual
#                  robot and its manual page), and a tarball holding both
#   wasm build:    kaviro-web-V.zip, the web page's folder as it is served,
#                  with README.md, LICENSE.txt, docs/WEB.md and docs/WEB.ja.md
# tools/package.sh makes them all, with SHA256SUMS beside them.
# Two components: cli (what a user installs) and sim (the developer's tool).
# The targets' own install() rules use KAVIRO_INSTALL_BINDIR from here.
set(KAVIRO_MAINTAINER "Kaviro maintainers <maintainers@users.noreply.c-seed-d83fc215.example>"
    CACHE STRING "Maintainer of the Debian packages; the newest entry of packaging/changelog names the same")

if(EMSCRIPTEN)
  set(KAVIRO_INSTALL_BINDIR .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kaviro-web-${PROJECT_VERSION})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT docs)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT docs)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/WEB.md ${PROJECT_SOURCE_DIR}/docs/WEB.ja.md
          DESTINATION docs COMPONENT docs)
elseif(WIN32)
  set(KAVIRO_INSTALL_BINDIR .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(GNUInstallDirs)
  set(KAVIRO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(CPACK_GENERATOR TGZ DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake)
endif()

set(CPACK_PACKAGE_NAME kaviro)
set(CPACK_PACKAGE_VENDOR "the Kaviro authors")
set(CPACK_PACKAGE_CONTACT "${KAVIRO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingGenerators.cmake)
include(CPack)
