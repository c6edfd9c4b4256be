# Quick start: `make run` builds the player and plays the embedded song; `make test` builds and runs
# every test, once in Release and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# `make windows` cross-builds the 32-bit Windows programs harbor.exe and harbor-tool.exe with MinGW-w64.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
WINDOWS ?= build/win32
WINDOWS_TOOLCHAIN := $(CURDIR)/cmake/toolchain-mingw-i686.cmake
CMAKE ?= cmake
# What the user sees is the progress and the result, not make's directory changes.
MAKEFLAGS += --no-print-directory
# Ninja where it is installed (one progress line on a terminal), make otherwise.
GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)

.PHONY: all build run test test-release test-sanitize test-tsan test-fuzz fuzz deps bench windows size clean release-configured sanitize-configured tsan-configured fuzz-configured

all: build

# configure DIR OPTIONS: configures DIR when it has no build files yet. CMake's own report goes to
# DIR/configure.log; what it finds missing, its warnings and its errors reach the terminal. A failed
# configure leaves no cache behind, so the next run starts afresh instead of failing on the remains.
define configure
	@if [ ! -f $(1)/build.ninja ] && [ ! -f $(1)/Makefile ]; then \
	  echo "configuring $(1)"; \
	  mkdir -p $(1); \
	  generator=; [ -f $(1)/CMakeCache.txt ] || generator='-G$(GENERATOR)'; \
	  if ! $(CMAKE) -S . -B $(1) "$$generator" --log-level=NOTICE $(2) >$(1)/configure.log; then \
	    rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	    echo "configuring $(1) failed; its log is $(1)/configure.log" >&2; exit 1; \
	  fi; \
	fi
endef

# reconfigure DIR: looks again for what was missing (a package installed since the last configure).
define reconfigure
	@$(CMAKE) $(1) --log-level=NOTICE >$(1)/configure.log || { \
	  rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	  echo "configuring $(1) failed; its log is $(1)/configure.log" >&2; exit 1; }
endef

release-configured:
	$(call configure,$(RELEASE),-DCMAKE_BUILD_TYPE=Release)

sanitize-configured:
	$(call configure,$(SANITIZE),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOR_SANITIZE=ON -DHARBOR_BENCH=OFF)

build: release-configured
	@$(CMAKE) --build $(RELEASE) -j $(JOBS)

# Only the player: what playing needs, nothing of the tools, tests or benchmarks.
run: release-configured
	@$(CMAKE) --build $(RELEASE) -j $(JOBS) --target harbor
	@./$(RELEASE)/harbor

# What the suite needs, installed when run as root, or the apt-get line to run.
deps:
	@sh tools/install-deps.sh

test-release: deps release-configured
	$(call reconfigure,$(RELEASE))
	@$(CMAKE) --build $(RELEASE) -j $(JOBS)
	@[ -x $(RELEASE)/harbor_tests ] || { echo "the tests need GoogleTest (Debian package libgtest-dev)" >&2; exit 1; }
	@cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	@echo "the suite again on the portable kernels"
	@cd $(RELEASE) && HARBOR_KERNELS=portable ctest --output-on-failure -j $(JOBS) -E '^script\.windows_'

test-sanitize: deps sanitize-configured
	$(call reconfigure,$(SANITIZE))
	@$(CMAKE) --build $(SANITIZE) -j $(JOBS)
	@[ -x $(SANITIZE)/harbor_tests ] || { echo "the tests need GoogleTest (Debian package libgtest-dev)" >&2; exit 1; }
	@cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The tests with more than one thread under ThreadSanitizer: the sound output, the devices, the
# transport, the player, the render's writing and metering threads, and the render on several
# threads.
TSAN := build/tsan
TSAN_TESTS := '^(WakeEvent|SoundOutTest|TransportTest|ClockAudioDevice|AlsaAudioDeviceTest|RenderOutputTest|RenderThreads)\.|^script\.player_|^script\.render_threads_'

tsan-configured:
	$(call configure,$(TSAN),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOR_TSAN=ON -DHARBOR_BENCH=OFF -DHARBOR_COMPACT_PLAYER=OFF)

test-tsan: deps tsan-configured
	$(call reconfigure,$(TSAN))
	@$(CMAKE) --build $(TSAN) -j $(JOBS) --target harbor_tests harbor harbor-tool
	@cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 ctest --output-on-failure -j $(JOBS) -R $(TSAN_TESTS)

# libFuzzer harnesses (tests/fuzz/), built with clang: `make fuzz` runs each for FUZZ_SECONDS,
# `make test` for FUZZ_TEST_SECONDS, where clang with libFuzzer is installed.
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 4

fuzz-configured:
	$(call configure,$(FUZZ),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DHARBOR_FUZZ=ON \
		-DHARBOR_TESTS=OFF -DHARBOR_BENCH=OFF -DHARBOR_COMPACT_PLAYER=OFF)

fuzz: fuzz-configured
	@$(CMAKE) --build $(FUZZ) -j $(JOBS) --target harbor_fuzzers
	@sh tools/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

test-fuzz:
	@if sh tools/fuzz.sh --check; then \
	  $(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_TEST_SECONDS); \
	else \
	  echo "fuzzing skipped: clang++ with libFuzzer not found (Debian packages clang and libclang-rt-14-dev)"; \
	fi

test: test-release test-sanitize test-tsan test-fuzz

windows:
	$(call configure,$(WINDOWS),-DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
		-DHARBOR_TESTS=OFF -DHARBOR_BENCH=OFF)
	@$(CMAKE) --build $(WINDOWS) -j $(JOBS) --target harbor harbor-tool player_floor

# Said before anything is built when configuring found no Google Benchmark.
bench: release-configured
	$(call reconfigure,$(RELEASE))
	@! grep -q '^benchmark_DIR:PATH=.*NOTFOUND' $(RELEASE)/CMakeCache.txt || { \
	  echo "make bench needs Google Benchmark, which was not found (Debian package libbenchmark-dev)" >&2; exit 1; }
	@$(CMAKE) --build $(RELEASE) -j $(JOBS) --target harbor_bench
	@bash bench/report.sh ./$(RELEASE)/harbor_bench

# The player's size as its users count it: stripped, and compressed.
size: release-configured
	@$(CMAKE) --build $(RELEASE) -j $(JOBS) --target harbor
	@strip -o $(RELEASE)/harbor.stripped $(RELEASE)/harbor
	@printf 'stripped %s bytes, gzip -9 %s bytes\n' "$$(wc -c < $(RELEASE)/harbor.stripped)" \
		"$$(gzip -9c $(RELEASE)/harbor.stripped | wc -c)"

clean:
	rm -rf build
