# Convenience targets over CMake. Every target installs the missing Debian packages first.
#   make run       build and start the program (see README)
#   make test      build and run every test
#   make sanitize  ASan+UBSan and TSan builds (warnings as errors) and their tests
#   make deb       the Debian package build/zemlo_<version>_amd64.deb (CPack)
#   make demo      two sample folders, a profile and a compare run from the command line
#   make bench     build the benchmarks and run the peer comparison (slow)
#   make fuzz      build the libFuzzer targets with clang and run each for FUZZ_SECONDS
#   make chaos     whole runs under random faults and stops, SEEDS=N seeds (default 500)
#   make windows       cross build for Windows with MinGW-w64: build-win/ZemloGUI.exe and its tests
#   make windows-test  the Windows tests under Wine (a fresh prefix under build-win)
JOBS ?= $(shell nproc)
SEEDS ?= 500
FIRST_SEED ?= 1
WERROR ?= OFF
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: deps configure build run test deb sanitize demo bench fuzz chaos windows windows-test clean

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZEMLO_WERROR=$(WERROR)

build: configure
	cmake --build build -j $(JOBS)

run: build
	@./scripts/run.sh

demo: build
	@./scripts/demo.sh

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# Builds only what the package holds, then packs it; the package's files are those that
# "cmake --install" puts in place, under /usr.
deb: configure
	cmake --build build -j $(JOBS) --target ZemloGUI zemlo_window zemlo_deb_docs
	cd build && cpack -G DEB

sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZEMLO_WERROR=ON -DZEMLO_SANITIZE=address -DZEMLO_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE threaded
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZEMLO_WERROR=ON -DZEMLO_SANITIZE=thread -DZEMLO_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	# TSan needs a non-randomised address space on kernels with large mmap randomisation; where
	# setarch may not change it, the tests run as they are.
	norandom=""; setarch $$(uname -m) -R true 2>/dev/null && norandom="setarch $$(uname -m) -R"; \
	$$norandom ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L threaded

bench: build
	./bench/run_bench.sh

# Runs each target on a scratch copy of its corpus in tests/fuzz/corpus; prints executions and
# coverage per target and fails when a target found a crash (kept under build-fuzz/artifacts).
fuzz:
	@./scripts/install-deps.sh clang-14 libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DZEMLO_FUZZ=ON -DBUILD_TESTING=OFF -DZEMLO_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	./tests/fuzz/run_fuzz.sh build-fuzz $(FUZZ_SECONDS)
chaos: build
	./build/tests/chaos_runner --seeds $(SEEDS) --first $(FIRST_SEED) --jobs $(JOBS)

# The Windows build installs its own tools only when asked for, never for the Linux build.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix googletest wine64

windows:
	@./scripts/install-deps.sh $(WINDOWS_PACKAGES)
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZEMLO_WERROR=$(WERROR)
	cmake --build build-win -j $(JOBS)

# Wine runs in a prefix of its own, made afresh each time so that no earlier state counts. The
# prefix is set up and its server kept running before the tests start, so that test programs
# started side by side do not race to create them; the server is ended afterwards.
WINE_DIR ?= /usr/lib/wine
WINE_ENV = WINEPREFIX=$(CURDIR)/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

windows-test: windows
	rm -rf build-win/wineprefix
	mkdir -p build-win/wineprefix
	$(WINE_ENV) $(WINE_DIR)/wineserver -p
	$(WINE_ENV) $(WINE_DIR)/wine64 wineboot --init
	status=0; $(WINE_ENV) ctest --test-dir build-win --output-on-failure -j $(JOBS) || status=$$?; \
	  $(WINE_ENV) $(WINE_DIR)/wineserver -k; exit $$status

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
