# Run by `cmake --install` (see python.cmake): copies the package and
# writes _libpath.py, the library's path relative to the package.
if(TABULO_PY_DIR)
  set(dir "${TABULO_PY_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local" AND TABULO_PY_VERSION)
  set(dir "lib/python${TABULO_PY_VERSION}/dist-packages")
else()
  set(dir "lib/python3/dist-packages")
endif()
foreach(var dir TABULO_PY_LIBDIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()
set(package "${dir}/tabulo")
file(RELATIVE_PATH library "${package}" "${TABULO_PY_LIBDIR}/${TABULO_PY_LIBRARY}")
# A directory of this install's own: installs into other places may run at
# the same time.
string(MD5 place "$ENV{DESTDIR}|${package}")
string(RANDOM LENGTH 8 run)
set(stage "${TABULO_PY_STAGE}/${place}-${run}")
file(WRITE "${stage}/_libpath.py"
  "\"\"\"Written by cmake --install: the library, relative to this package.\"\"\"\n"
  "LIBRARY = \"${library}\"\n")
file(GLOB sources "${TABULO_PY_SOURCE}/*.py")
file(INSTALL ${sources} "${stage}/_libpath.py" DESTINATION "${package}")
file(REMOVE_RECURSE "${stage}")
