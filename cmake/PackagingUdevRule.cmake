# The .deb's udev rule goes where udev reads packaged rules: /lib/udev/rules.d.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/99-kaviro.rules")
foreach(rule IN LISTS staged)
  string(REGEX REPLACE "/usr/share/kaviro/99-kaviro.rules$" "" root "${rule}")
  file(MAKE_DIRECTORY "${root}/lib/udev/rules.d")
  file(RENAME "${rule}" "${root}/lib/udev/rules.d/99-kaviro.rules")
endforeach()
