# The native build's install rules and the two Debian packages (included by
# Packaging.cmake). Lintian checks the result: tests/package/deb_test.sh.
set(doc_cli ${CMAKE_INSTALL_DATAROOTDIR}/doc/kaviro)
set(doc_sim ${CMAKE_INSTALL_DATAROOTDIR}/doc/kaviro-sim)

# The user's documents; the developer's notes (fuzzing, performance,
# reliability) stay in the repository.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/README.ja.md
              ${PROJECT_SOURCE_DIR}/packaging/README.Linux ${PROJECT_SOURCE_DIR}/docs/CLI.md
              ${PROJECT_SOURCE_DIR}/docs/SERIAL.md ${PROJECT_SOURCE_DIR}/docs/HID.md
        DESTINATION ${doc_cli} COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/docs/SIMULATOR.md DESTINATION ${doc_sim} COMPONENT sim)

# Every package carries the licence as a machine-readable copyright file,
# made from LICENSE, and the changelog compressed as Debian wants it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" licence_body "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ignored "${licence}")
set(KAVIRO_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" licence_body "${licence_body}")
string(REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REPLACE "\n" "\n " KAVIRO_LICENCE_TEXT " ${licence_body}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog
                           ${changelog_gz}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
foreach(component cli sim)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${changelog_gz}
          DESTINATION ${doc_${component}} COMPONENT ${component})
endforeach()

# udev reads /lib/udev/rules.d, outside the prefix: the tarball keeps the
# rule for the user to copy, the .deb moves it there (PackagingUdevRule.cmake).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/99-kaviro.rules
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kaviro COMPONENT cli)

# share/kaviro is one of the places the kernel files are looked for: its
# README says which files go there and where else they are looked for.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kernel-files.README
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kaviro RENAME README COMPONENT cli)

# What lintian is told to accept, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/kaviro
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT cli)

# Shell completions where each shell looks for a packaged program's.
install(FILES ${PROJECT_SOURCE_DIR}/completions/kaviro-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kaviro-cli
        COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_kaviro-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/completions/kaviro-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kaviro)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # libhidapi-hidraw0, libudev1, libnettle8, libc, libstdc++
set(CPACK_DEBIAN_CLI_PACKAGE_NAME kaviro)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS kaviro-sim)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "write firmware into the H8 flash of a robot controller board
kaviro-cli writes a Motorola S-record firmware image (.mot) into the on-chip
flash of the H8 microcontroller on a robot controller board, over the
robot's USB-serial port or its USB HID bridge, and verifies every written
block. It finds the robot's port by itself, writes to several robots at
once, and reports in Japanese or English, or as JSON for scripts.
.
The package holds the udev rule that lets the user at the seat and the
members of the group plugdev open the robot's USB HID bridge.")
set(CPACK_DEBIAN_SIM_PACKAGE_NAME kaviro-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_ENHANCES kaviro)
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "virtual robot for trying and testing the kaviro firmware writer
kaviro-sim plays the robot's side of a firmware write by kaviro-cli: the
serial-side bridge, the boot ROM and kernel of the H8 microcontroller and
its flash, served on a pseudo-terminal. Faults can be injected on purpose:
missing or wrong answers, failed blocks, a pulled cable. It also makes
stand-in kernel files, so that a write can be tried without a robot.")
