# make run   - install what is missing, build, start the launcher
# make test  - install what is missing, build, run every test suite
# make fuzz  - build the fuzz targets and fuzz each for FUZZ_SECONDS (default 60)
BUILD_DIR ?= build

.PHONY: all setup web build run test bench fuzz clean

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

test: build
	@scripts/test.sh

fuzz: setup
	@scripts/fuzz.sh run

bench: build
	@ORVELLO_EXTRA_PACKAGES="chromium fonts-noto-cjk" scripts/setup.sh
	@scripts/bench.sh

clean:
	rm -rf $(BUILD_DIR) build-fuzz web/dist
