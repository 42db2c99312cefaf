# make run   - install what is missing, build, start the launcher
# make test  - install what is missing, build, run every test suite (also under ASan and UBSan)
# make fuzz  - build the fuzz targets and fuzz each for FUZZ_SECONDS (default 60)
# make tsan  - the core and process tests under ThreadSanitizer (not part of make test)
# make package - build, then the Debian package $(BUILD_DIR)/orvello-launcher_<version>_<arch>.deb
BUILD_DIR ?= build
# The C++ test suites, built a second time with sanitizers into build-asan (make test) or build-tsan.
SANITIZED_TESTS = orvello_core_tests orvello_gtk_tests orvello_server_process_tests

.PHONY: all setup web build build-asan build-tsan run demo test tsan bench fuzz package clean

all: build

setup:
	@scripts/setup.sh

web: setup
	@if [ -f web/package.json ]; then cd web && npm run build; fi

build: web
	cmake -S . -B $(BUILD_DIR) -G Ninja
	cmake --build $(BUILD_DIR)

run: build
	@scripts/run.sh

# The launcher's whole road with a stand-in agent from a local install source, in a private home;
# DEMO_ARGS passes options to demo/run.sh (demo/run.sh --help).
demo: build
	@demo/run.sh --launcher=$(BUILD_DIR)/orvello-launcher $(DEMO_ARGS)

build-asan: web
	cmake -S . -B build-asan -G Ninja -DORVELLO_SANITIZE=address,undefined
	cmake --build build-asan --target $(SANITIZED_TESTS)

build-tsan: web
	cmake -S . -B build-tsan -G Ninja -DORVELLO_SANITIZE=thread
	cmake --build build-tsan --target orvello_core_tests orvello_server_process_tests

test: build build-asan
	@scripts/test.sh

package: build
	cmake --build $(BUILD_DIR) --target package

fuzz: setup
	@scripts/fuzz.sh run

tsan: build-tsan
	@scripts/sanitized_tests.sh build-tsan

bench: build
	@ORVELLO_EXTRA_PACKAGES="chromium" scripts/setup.sh
	@scripts/bench.sh

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz web/dist
