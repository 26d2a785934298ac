# make run  : install what is missing, build, start the utility
# make test : install what is missing, build, run every test
# make references : write the reference pictures of tests/references anew
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench screenshots references clean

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

bench: build
	$(BUILD_DIR)/tests/bench_assets
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tests/bench_startup
	$(BUILD_DIR)/tests/bench_discovery

screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/src/app/tolvan-screenshots screenshots

# Writes the reference pictures of tests/references anew from the current build: only on purpose,
# after a change of the window's look has been checked by eye.
references: build
	cd $(BUILD_DIR) && TOLVAN_WRITE_REFERENCES=1 QT_QPA_PLATFORM=offscreen tests/test_pictures phases panels

clean:
	rm -rf $(BUILD_DIR)
