# Wraps CMake so that each job is one command on a fresh machine.
#   make demo            build and run the main job (the command-line tool's demo)
#   make check           configure, build and run every test
#   make check-sanitize  the same tests built with AddressSanitizer and UBSan
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build check check-sanitize demo clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABULO_SANITIZE=ON -DTABULO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

demo: build
	@if [ -x $(BUILD)/tools/tabulo/tabulo ]; then \
	  $(BUILD)/tools/tabulo/tabulo demo $(BUILD)/demo; \
	else \
	  echo "tabulo: the library is built ($(BUILD)/src/libtabulo.so); the command-line tool is not there yet"; \
	fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
