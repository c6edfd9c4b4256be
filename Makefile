# Quick start: `make run` builds and plays the embedded song; `make test` builds and runs every test,
# once in Release and once under AddressSanitizer and UndefinedBehaviorSanitizer. `make windows`
# cross-builds the 32-bit Windows programs harbor.exe and harbor-tool.exe with MinGW-w64.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
WINDOWS ?= build/win32
WINDOWS_TOOLCHAIN := $(CURDIR)/cmake/toolchain-mingw-i686.cmake
CMAKE ?= cmake

.PHONY: all build run test test-release test-sanitize bench windows clean

all: build

$(RELEASE)/CMakeCache.txt:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release

$(SANITIZE)/CMakeCache.txt:
	$(CMAKE) -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOR_SANITIZE=ON -DHARBOR_BENCH=OFF

build: $(RELEASE)/CMakeCache.txt
	$(CMAKE) --build $(RELEASE) -j $(JOBS)

run: build
	./$(RELEASE)/harbor

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: $(SANITIZE)/CMakeCache.txt
	$(CMAKE) --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

test: test-release test-sanitize

$(WINDOWS)/CMakeCache.txt:
	$(CMAKE) -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
		-DHARBOR_TESTS=OFF -DHARBOR_BENCH=OFF

windows: $(WINDOWS)/CMakeCache.txt
	$(CMAKE) --build $(WINDOWS) -j $(JOBS) --target harbor harbor-tool

bench: build
	./$(RELEASE)/harbor_bench

# The player's size as its users count it: stripped, and compressed.
size: build
	strip -o $(RELEASE)/harbor.stripped $(RELEASE)/harbor
	@printf 'stripped %s bytes, gzip -9 %s bytes\n' "$$(wc -c < $(RELEASE)/harbor.stripped)" \
		"$$(gzip -9c $(RELEASE)/harbor.stripped | wc -c)"

clean:
	rm -rf build
