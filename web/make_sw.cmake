# Makes the service worker sw.js from sw.js.in (cmake -P): its version is
# the project's version and a hash of every file it keeps, so that any
# change to any file makes a new version that replaces the old copy.
#   -DTEMPLATE=sw.js.in -DOUTPUT=.../sw.js -DWEB_DIR=.../web
#   -DFILES="index.html;style.css;..." -DPROJECT_VERSION=0.1.0
set(hashes "")
foreach(file IN LISTS FILES)
  file(SHA256 ${WEB_DIR}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
endforeach()
string(SHA256 digest "${hashes}")
string(SUBSTRING ${digest} 0 16 digest)
set(KAVIRO_WEB_VERSION "${PROJECT_VERSION}-${digest}")
# './' is the page as its folder's address opens it.
set(KAVIRO_WEB_FILES "'./'")
foreach(file IN LISTS FILES)
  string(APPEND KAVIRO_WEB_FILES ", '${file}'")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
