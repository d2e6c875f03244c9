# Wraps CMake so that each job is one command on a fresh machine.
#   make demo            build and run the main job (the command-line tool's demo)
#   make check           configure, build and run every test
#   make check-sanitize  the same tests built with AddressSanitizer and UBSan
#   make check-tsan      the library's tests built with ThreadSanitizer (a report fails)
#   make windows         cross-compile TABULO.DLL (and the tests) with MinGW-w64
#                        (MINGW_ARCH=i686 for the 32-bit DLL); installs MinGW-w64 and Wine
#   make docs            the HTML reference of the public headers (Doxygen; a warning fails)
#   make install         builds, then installs into PREFIX (default /usr/local)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
MINGW_BUILD ?= build-mingw
MINGW_ARCH ?= x86_64
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build install check check-sanitize check-tsan fuzz demo windows docs clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABULO_SANITIZE=ON -DTABULO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The library's tests (not the tool's) with ThreadSanitizer; a race makes
# the test's program exit with an error.
check-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULO_TSAN=ON \
	  -DTABULO_BUILD_BENCH=OFF -DTABULO_BUILD_TOOL=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets with ASan and UBSan, each run for FUZZ_SECONDS.
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTABULO_SANITIZE=ON -DTABULO_FUZZ=ON -DTABULO_BUILD_TESTS=OFF -DTABULO_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	@if [ -x $(BUILD)/tools/tabulo/tabulo ]; then \
	  $(BUILD)/tools/tabulo/tabulo demo $(BUILD)/demo; \
	else \
	  echo "tabulo: the library is built ($(BUILD)/src/libtabulo.so); the command-line tool is not there yet"; \
	fi

windows:
	bash win/build.sh $(MINGW_BUILD) $(MINGW_ARCH)

# The reference from <tabulo/tabulo.h> and <tabulo/db3.h>: every exported
# function and method must be documented (docs/Doxyfile makes Doxygen's
# warnings errors).
docs:
	@TABULO_DEPS_EXTRA=doxygen bash scripts/deps.sh
	mkdir -p $(BUILD)/docs
	TABULO_DOCS_OUT=$(abspath $(BUILD))/docs doxygen docs/Doxyfile
	@echo "tabulo: the reference is $(BUILD)/docs/html/index.html"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
