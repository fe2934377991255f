# The Windows build's install rules, the contents of the zip (included by
# Packaging.cmake): the programs, LICENSE.txt, and the user's guide in
# Japanese with its English twin. Text files get CR LF line ends and a
# UTF-8 byte order mark, so that Notepad on any Windows shows them right.
set(guides ${PROJECT_BINARY_DIR}/packaging)
string(ASCII 239 187 191 KAVIRO_BOM)
foreach(pair "LICENSE:LICENSE.txt" "packaging/windows/README-ja.txt:README-ja.txt"
             "packaging/windows/README-en.txt:README-en.txt")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  file(CONFIGURE OUTPUT ${guides}/${target} CONTENT "${KAVIRO_BOM}${text}" @ONLY NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  install(FILES ${guides}/${target} DESTINATION . COMPONENT cli)
endforeach()
