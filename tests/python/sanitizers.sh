# Sourced by the Python tests' scripts: a library built with the sanitizers
# ($1) needs their runtimes loaded first into the interpreter (whose own
# leaks are not the library's to report), and Python's buffers taken from
# malloc, where AddressSanitizer sees a call overrun them.
# The library's own list of what it needs tells (readelf reads it without
# loading anything, where ldd runs the loader).
if readelf -d "$1" 2>/dev/null | grep -q 'NEEDED.*libasan'; then
  export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc
fi
