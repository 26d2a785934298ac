# make run  : install what is missing, build, start the utility
# make test : install what is missing, build, run every test
# make demo : install what is missing, build, install the stand-in product into a fresh Wine prefix
#             under the build tree and start the utility on it
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run demo bench screenshots clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure

run: build
	./scripts/run-app $(BUILD_DIR)

demo: build
	./scripts/demo $(BUILD_DIR)

bench: build
	$(BUILD_DIR)/tests/bench_assets
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tests/bench_startup
	$(BUILD_DIR)/tests/bench_discovery

screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/src/app/tolvan-screenshots screenshots

clean:
	rm -rf $(BUILD_DIR)
