# Convenience targets over CMake. Every target installs the missing Debian packages first.
#   make run       build and start the program (see README)
#   make test      build and run every test
#   make sanitize  ASan+UBSan and TSan builds (warnings as errors) and their tests
#   make deb       the Debian package build/zemlo_<version>_amd64.deb (CPack)
#   make demo      two sample folders, a profile and a compare run from the command line
#   make bench     build the benchmarks and run the peer comparison (slow)
#   make fuzz      build the libFuzzer targets with clang and run each for FUZZ_SECONDS
#   make chaos     whole runs under random faults and stops, SEEDS=N seeds (default 500)
#   make windows       cross build for Windows with MinGW-w64: build-win/ZemloGUI.exe, its installer
#                      and its tests
#   make windows-test  the Windows tests under Wine (a fresh prefix under build-win)
#
# Each step prints one line; what a tool says beyond that is kept only when it matters: apt's
# output goes to build/apt.log (shown when it fails), CMake's to its warnings and errors, and
# Ninja shows one status line above the compilers' warnings and errors.
JOBS ?= $(shell nproc)
SEEDS ?= 500
FIRST_SEED ?= 1
WERROR ?= OFF
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 60
# Fuzz targets run side by side, one per core: each is a single process, so every target still
# gets FUZZ_SECONDS of a core of its own.
FUZZ_JOBS ?= $(JOBS)

# pipefail, so that a command whose output is filtered still fails the step.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
# No "Entering directory" lines from the make that CMake's Makefile generator runs below this one.
MAKEFLAGS += --no-print-directory

# Configures the build directory $(1) with the CMake arguments $(2). A new build directory uses
# Ninja (or the generator CMAKE_GENERATOR names). One that an earlier configure set up with
# another generator keeps it: CMake cannot switch a build directory's generator in place, and
# starting that directory afresh would throw away its whole build. "make clean", or removing the
# directory, brings it to Ninja. CMake's status lines are left out; its warnings and errors show.
NO_UNUSED = Not searching for unused variables given on the command line\.$$
define cmake_configure
	@gen=$${CMAKE_GENERATOR:-Ninja}; \
	if [ -f $(1)/CMakeCache.txt ]; then \
	  old=$$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(1)/CMakeCache.txt); \
	  gen=$${old:-$$gen}; \
	fi; \
	echo "configure $(1) ($$gen)"; \
	cmake -S . -B $(1) -G "$$gen" --log-level=WARNING $(2) 2>&1 | \
	  { grep -v -E '^(-- (Configuring done|Generating done|Build files have been written to)|$(NO_UNUSED))' || true; }
endef

.PHONY: deps configure build run test deb sanitize demo bench fuzz chaos windows windows-test clean

deps:
	@./scripts/install-deps.sh

configure: deps
	$(call cmake_configure,build,-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZEMLO_WERROR=$(WERROR))

build: configure
	cmake --build build -j $(JOBS)

run: build
	@./scripts/run.sh

demo: build
	@./scripts/demo.sh

# On a terminal CTest keeps its progress on one line; elsewhere (CI) every test gets its line.
# Either way a failing test's output and the list of failures are printed.
# The recipes print the command without that choice.
CTEST = ctest --output-on-failure -j $(JOBS)
PROGRESS = $$([ -t 1 ] && echo --progress)

test: build
	@echo "$(CTEST) --test-dir build"; $(CTEST) $(PROGRESS) --test-dir build

# Builds only what the package holds, then packs it; the package's files are those that
# "cmake --install" puts in place, under /usr.
deb: configure
	cmake --build build -j $(JOBS) --target ZemloGUI zemlo_window zemlo_deb_docs
	cd build && cpack -G DEB

# TSan needs a non-randomised address space on kernels with large mmap randomisation; where
# setarch may not change it, the tests run as they are.
SANITIZE_ARGS = -DCMAKE_BUILD_TYPE=Debug -DZEMLO_WERROR=ON -DZEMLO_BENCH=OFF
sanitize: deps
	$(call cmake_configure,build-asan,$(SANITIZE_ARGS) -DZEMLO_SANITIZE=address)
	cmake --build build-asan -j $(JOBS)
	@echo "$(CTEST) --test-dir build-asan -LE threaded"; $(CTEST) $(PROGRESS) --test-dir build-asan -LE threaded
	$(call cmake_configure,build-tsan,$(SANITIZE_ARGS) -DZEMLO_SANITIZE=thread)
	cmake --build build-tsan -j $(JOBS)
	@norandom=""; setarch $$(uname -m) -R true 2>/dev/null && norandom="setarch $$(uname -m) -R"; \
	echo "$${norandom:+$$norandom }$(CTEST) --test-dir build-tsan -L threaded"; \
	$$norandom $(CTEST) $(PROGRESS) --test-dir build-tsan -L threaded

# The peers the figures are measured against: rsync and rclone (Debian's packages).
bench: build
	@./scripts/install-deps.sh rsync rclone
	./bench/run_bench.sh

# Runs each target on a scratch copy of its corpus in tests/fuzz/corpus; prints executions and
# coverage per target and fails when a target found a crash (kept under build-fuzz/artifacts).
fuzz:
	@./scripts/install-deps.sh clang-14 libclang-rt-14-dev
	$(call cmake_configure,build-fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DZEMLO_FUZZ=ON -DBUILD_TESTING=OFF -DZEMLO_BENCH=OFF)
	cmake --build build-fuzz -j $(JOBS)
	FUZZ_JOBS=$(FUZZ_JOBS) ./tests/fuzz/run_fuzz.sh build-fuzz $(FUZZ_SECONDS)

chaos: build
	./build/tests/chaos_runner --seeds $(SEEDS) --first $(FIRST_SEED) --jobs $(JOBS)

# The Windows build installs its own tools only when asked for, never for the Linux build. CMake
# reads the toolchain file only when it first configures build-win; --no-warn-unused-cli keeps it
# from warning on every later configure that the file given again was not used.
# nsis (makensis) makes the installer; xvfb and x11-apps give Wine a display for the window's
# tests and screenshots.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix googletest wine64 nsis xvfb x11-apps

windows:
	@./scripts/install-deps.sh $(WINDOWS_PACKAGES)
	$(call cmake_configure,build-win,--no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZEMLO_WERROR=$(WERROR))
	cmake --build build-win -j $(JOBS)

# Wine runs in a prefix of its own, made afresh each time so that no earlier state counts. The
# prefix is set up and its server kept running before the tests start, so that test programs
# started side by side do not race to create them; the server is ended afterwards. What wineboot
# says while it makes the prefix is kept in build-win/wineboot.log, shown when it fails. The
# window's tests need a display for Wine's windows: an Xvfb of their own on a free display number,
# ended with the server.
WINE_DIR ?= /usr/lib/wine
WINE_ENV = WINEPREFIX=$(CURDIR)/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

windows-test: windows
	@echo "wine prefix build-win/wineprefix"
	@rm -rf build-win/wineprefix
	@mkdir -p build-win/wineprefix
	@Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>build-win/xvfb.display \
	  >build-win/xvfb.log 2>&1 & echo $$! >build-win/xvfb.pid; \
	  for i in $$(seq 50); do [ -s build-win/xvfb.display ] && break; sleep 0.1; done
	@display=:$$(cat build-win/xvfb.display); \
	$(WINE_ENV) DISPLAY=$$display $(WINE_DIR)/wineserver -p; \
	$(WINE_ENV) DISPLAY=$$display $(WINE_DIR)/wine64 wineboot --init >build-win/wineboot.log 2>&1 || \
	  { cat build-win/wineboot.log; kill $$(cat build-win/xvfb.pid); exit 1; }; \
	echo "$(CTEST) --test-dir build-win (under Wine, display $$display)"; \
	status=0; $(WINE_ENV) DISPLAY=$$display $(CTEST) $(PROGRESS) --test-dir build-win || status=$$?; \
	  $(WINE_ENV) $(WINE_DIR)/wineserver -k; kill $$(cat build-win/xvfb.pid); exit $$status

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
