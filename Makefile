# make run           : install what is missing, build, start the utility
# make test          : install what is missing, build, run every test
# make test-sanitize : the suites whose time is the program's code (ctest label "sanitizer") on a
#                      build with AddressSanitizer and UBSan (build-asan/); make test runs the rest
# make fuzz          : every libFuzzer target for FUZZ_SECONDS each (build-fuzz/, clang), then
#                      SCRIPT_CASES random inputs of each packed script through real PowerShell
# make references    : write the reference pictures of tests/references anew
# make demo          : install what is missing, build, install the stand-in product into a fresh
#                      Wine prefix under the build tree and start the utility on it
# make windows-sdk   : the Windows libraries (Qt, QCoro, Nettle, bzip2 for mingw-w64) in a cache
#                      folder: unpacked from WINDOWS_SDK_ARCHIVE when there is one (seconds), else
#                      built from source (about an hour on 2 cores)
# make windows       : tolvan-uninstall.exe and build-windows/tolvan-uninstall-<version>-win64.zip,
#                      cross-built with mingw-w64 against that SDK; make test runs the Windows tier
#                      on it when the SDK is there
BUILD_DIR ?= build
SAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
CMAKE_FLAGS ?=
WINDOWS_DIR = build-windows
# The prebuilt SDK archive beside the project, when it is there.
WINDOWS_SDK_ARCHIVE ?= $(wildcard $(abspath $(CURDIR)/../shared/windows-sdk/tolvan-windows-sdk-6.4.2-mingw64.tar.xz))
FUZZ_SECONDS ?= 60
SCRIPT_CASES ?= 1000
SCRIPT_SEED ?=
# Tests run side by side, twice as many as there are processors: most of their time is spent waiting
# on PowerShell, Wine and Xvfb, and one a processor leaves them idle (on 2 processors make test's
# tests took 330 s so, and 226 s with 4 at a time).
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))

# Sanitizer settings for every instrumented process, the test programs' children included.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps configure build test run demo bench screenshots references clean test-sanitize fuzz fuzz-build fuzz-scripts \
        windows-sdk windows windows-tier

all: build

deps:
	@./scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD_DIR)

test: build windows-tier
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

windows-sdk: deps
	@./scripts/make-windows-sdk $(if $(WINDOWS_SDK_ARCHIVE),--from $(WINDOWS_SDK_ARCHIVE)) >/dev/null

# The program for Windows, cross-built with this build's tolvan-pack, and its zip (CPack). A build
# tree made against another SDK folder is made anew.
windows: configure
	@cmake --build $(BUILD_DIR) --target tolvan-pack >/dev/null
	@sdk="$$(./scripts/make-windows-sdk --print-dir)"; \
	if [ ! -f "$$sdk/.complete" ]; then \
	  echo "make windows: no Windows SDK in $$sdk: make windows-sdk makes it" >&2; exit 1; fi; \
	if ! grep -qxF "TOLVAN_WINDOWS_SDK:PATH=$$sdk" $(WINDOWS_DIR)/CMakeCache.txt 2>/dev/null; then \
	  rm -rf $(WINDOWS_DIR); \
	  TOLVAN_WINDOWS_SDK="$$sdk" cmake --preset windows-mingw \
	    -DTOLVAN_PACK_TOOL=$(abspath $(BUILD_DIR))/tools/pack/tolvan-pack >/dev/null; fi
	cmake --build $(WINDOWS_DIR)
	cd $(WINDOWS_DIR) && cpack -G ZIP >/dev/null
	@rm -f $(BUILD_DIR)/windows-tier-skipped
	@ls $(WINDOWS_DIR)/tolvan-uninstall-*-win64.zip

# The Windows tier of make test (ctest label windows-exe) runs the zip of make windows. Without the
# SDK it is skipped: the reason goes into $(BUILD_DIR)/windows-tier-skipped, which its tests print.
windows-tier: build
	@if [ -f "$$(./scripts/make-windows-sdk --print-dir)/.complete" ]; then \
	  $(MAKE) --no-print-directory windows; \
	else \
	  echo "no Windows SDK, so the Windows tier is skipped: make windows-sdk gets it (seconds from the archive, about an hour from source)" \
	    | tee $(BUILD_DIR)/windows-tier-skipped; \
	fi

# The sanitizer build keeps one translation unit a source file, so that AddressSanitizer's check of
# the order of static initialisation (SAN_ENV) sees every pair of files.
test-sanitize: deps
	@if [ ! -f $(SAN_DIR)/build.ninja ]; then cmake -S . -B $(SAN_DIR) -G Ninja -DTOLVAN_SANITIZE=ON -DTOLVAN_WINDOWS_CHECKS=OFF $(CMAKE_FLAGS); fi
	$(SAN_ENV) cmake --build $(SAN_DIR)
	cd $(SAN_DIR) && $(SAN_ENV) TOLVAN_SANITIZER_PASS=1 ctest --output-on-failure -j $(TEST_JOBS) -L sanitizer

# The fuzzing build is a unity build, as the Windows build is: each library's headers are compiled
# once rather than once a file (79 s rather than 112 s here).
fuzz-build: deps
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DTOLVAN_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_UNITY_BUILD=ON; fi
	cmake --build $(FUZZ_DIR) --target fuzzers

fuzz: fuzz-build fuzz-scripts
	./fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

fuzz-scripts: deps
	python3 fuzz/script-inputs.py --pwsh .tools/pwsh/pwsh --cases $(SCRIPT_CASES) $(if $(SCRIPT_SEED),--seed $(SCRIPT_SEED))

run: build
	./scripts/run-app $(BUILD_DIR)

demo: build
	./scripts/demo $(BUILD_DIR)

# One line per target (figure, baseline, ratio, target), then the pack's and start-up's own figures.
bench: build
	@cmake --build $(BUILD_DIR) --target benches >/dev/null
	@$(BUILD_DIR)/tests/bench/bench_window
	@$(BUILD_DIR)/tests/bench/bench_deletion
	@$(BUILD_DIR)/tests/bench/bench_discovery
	@$(BUILD_DIR)/tests/bench/bench_assets
	@QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tests/bench/bench_startup

screenshots: build
	@cmake --build $(BUILD_DIR) --target tolvan-screenshots >/dev/null
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/src/app/tolvan-screenshots screenshots

# Writes the reference pictures of tests/references anew from the current build: only on purpose,
# after a change of the window's look has been checked by eye.
references: build
	cd $(BUILD_DIR) && TOLVAN_WRITE_REFERENCES=1 QT_QPA_PLATFORM=offscreen tests/test_pictures phases working panels

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) build-coverage
