# make run   - install what is missing, build, start the launcher
# make test  - install what is missing, build, run every test suite (also under ASan and UBSan)
# make fuzz  - build the fuzz targets and fuzz each for FUZZ_SECONDS (default 60)
# make tsan  - the core and process tests under ThreadSanitizer (not part of make test)
# make package - build, then the Debian package $(BUILD_DIR)/orvello-launcher_<version>_<arch>.deb
BUILD_DIR ?= build
comma := ,
# The C++ test suites, built a second time with sanitizers into build-asan (make test) or build-tsan.
SANITIZED_TESTS = orvello_core_tests orvello_gtk_tests orvello_server_process_tests

.PHONY: all setup web build build-asan build-tsan run demo test tsan bench fuzz package clean

all: build

setup:
	@scripts/setup.sh

# The page (tsc, then vite into web/dist) is built again only when one of its inputs is newer than the
# built index.html. Folders count as inputs, so a file added or removed is a change too.
PAGE_INPUTS := $(shell find web/src web/public web/scripts -type d -o -type f 2>/dev/null) \
  $(wildcard web/index.html web/package.json web/package-lock.json web/tsconfig.json web/vite.config.ts)

web: web/dist/index.html

web/dist/index.html: $(PAGE_INPUTS) | setup
	cd web && npm run build

# cmake is called only to create a build folder: after that the build runs it again by itself whenever a
# CMakeLists.txt or a globbed folder changes. $(call configure,DIR,OPTIONS)
configure = if [ ! -f $(1)/build.ninja ]; then cmake -S . -B $(1) -G Ninja $(2); fi

build: web
	@$(call configure,$(BUILD_DIR))
	cmake --build $(BUILD_DIR)

run: build
	@scripts/run.sh

# The launcher's whole road with a stand-in agent from a local install source, in a private home;
# DEMO_ARGS passes options to demo/run.sh (demo/run.sh --help).
demo: build
	@demo/run.sh --launcher=$(BUILD_DIR)/orvello-launcher $(DEMO_ARGS)

build-asan: web
	@$(call configure,build-asan,-DORVELLO_SANITIZE=address$(comma)undefined)
	cmake --build build-asan --target $(SANITIZED_TESTS)

build-tsan: web
	@$(call configure,build-tsan,-DORVELLO_SANITIZE=thread)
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
