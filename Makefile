# Corvalane: `make run` installs what is missing, builds and starts the server;
# `make test` installs, builds and runs every test.
BUILD_DIR ?= build
SAN_DIR ?= build-sanitize
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: deps build run test unit e2e sanitize bench install clean

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/corvalane run

# Every test, the browser tests included (CTest runs those with nothing beside them).
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Only the unit tests (no server, no browser).
unit: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 -L unit

# Only the browser and tool-server tests.
e2e: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -L e2e

sanitize: deps
	@cmake -S . -B $(SAN_DIR) -G Ninja -DCORVALANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(SAN_DIR) -j $(JOBS)
	@cd $(SAN_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 900 -LE e2e

bench: deps
	@WITH_BENCH=1 bash scripts/install-deps.sh
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCORVALANE_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@bash bench/run.sh $(BENCH_DIR)

# Both programs, the desktop entry, the icon and the example configuration under PREFIX
# (DESTDIR is honoured for staging). `cd build && cpack -G DEB` makes a Debian package instead.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(BENCH_DIR)
