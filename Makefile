# The README's commands. `make test` installs what the build needs, builds and runs every suite.
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc)

.PHONY: deps test-deps configure build build-release package test test-asan fuzz-build fuzz fuzz-short bench demo clean

deps:
	scripts/setup-deps

# Warnings are errors in the test builds (CI runs them); a plain build only shows them.
WERROR ?= OFF
test test-asan build-release: WERROR = ON

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIB_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Wine is needed by the tests only: the build never waits for it.
test-deps:
	scripts/setup-deps --tests

test: build test-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The build type users build: its optimiser finds warnings the others do not.
build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DIB_WERROR=$(WERROR)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# A Debian package of the release build, written into $(RELEASE_BUILD).
package: build-release
	cd $(RELEASE_BUILD) && cpack -G DEB

test-asan: deps test-deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DIB_SANITIZE=ON -DIB_GUI=OFF -DIB_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang, ASan + UBSan), their seed corpora under $(FUZZ_BUILD)/corpus, then
# each target in turn: `make fuzz` for FUZZ_SECONDS each, `make fuzz-short` for 20 s each.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIB_FUZZ=ON -DIB_GUI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	$(FUZZ_BUILD)/fuzz/make_corpus $(FUZZ_BUILD)/corpus

fuzz: fuzz-build
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-short: fuzz-build
	scripts/fuzz $(FUZZ_BUILD) 20

bench: build
	for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
