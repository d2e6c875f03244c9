# The Python package python/tabulo, installed where Debian's python3 finds
# the packages of the prefix, with the path of the installed library
# recorded beside it (_libpath.py) so that the package loads that library.
# The directory is chosen when installing, for the prefix given then:
# lib/python3/dist-packages (/usr and other prefixes), or the versioned
# lib/python3.X/dist-packages for /usr/local; TABULO_PYTHON_DIR sets another.
set(TABULO_PYTHON_DIR "" CACHE STRING
  "Install directory of the Python package, relative to the prefix (empty: as Debian's python3 looks)")
find_program(TABULO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(python_version "")
if(TABULO_PYTHON3)
  execute_process(COMMAND ${TABULO_PYTHON3} -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
install(CODE "
  set(TABULO_PY_SOURCE \"${PROJECT_SOURCE_DIR}/python/tabulo\")
  set(TABULO_PY_VERSION \"${python_version}\")
  set(TABULO_PY_DIR \"${TABULO_PYTHON_DIR}\")
  set(TABULO_PY_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(TABULO_PY_LIBRARY \"$<TARGET_SONAME_FILE_NAME:tabulo>\")
  set(TABULO_PY_STAGE \"${PROJECT_BINARY_DIR}/python-install\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/python_install.cmake)
