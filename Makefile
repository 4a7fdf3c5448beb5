# The two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test package deps test-deps build clean fuzz

run: deps build
	./$(BUILD_DIR)/quillhaven

test: test-deps build
	tests/run-all.sh $(BUILD_DIR)

# Each fuzz target for FUZZ_SECONDS, one after another (sanitizer build in build-asan).
FUZZ_SECONDS ?= 60
fuzz: test-deps
	fuzz/run.sh fuzz $(FUZZ_SECONDS)

# The Debian package, written into $(BUILD_DIR)/package.
package: deps build
	cpack -G DEB --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/package

deps:
	tools/install-deps.sh

test-deps:
	tools/install-deps.sh --test

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j$(JOBS)

clean:
	rm -rf $(BUILD_DIR)
