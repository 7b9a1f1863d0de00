# `make run` serves in the console; `make test` runs every test. Both set up a fresh machine first.
# Builds live in build/<preset>: release, asan (AddressSanitizer + UBSan), tsan, bench, windows, fuzz.
.PHONY: run test bench bootstrap clean windows windows-test fuzz

# The benchmarks install only what they need, which keeps a fresh machine's make bench short.
bootstrap:
	@scripts/bootstrap $(BOOTSTRAP_SET)

build-%: bootstrap
	@test -f build/$*/build.ninja || cmake --preset $*
	cmake --build --preset $*

test-%: build-%
	ctest --preset $* -j2

run: build-release
	scripts/run build/release/portwright

test: test-release test-asan test-tsan windows-test test-fuzz

# build/windows/portwright.exe, cross-built with MinGW-w64 against the Windows libraries that
# scripts/windows-deps builds once and caches. Configures again only when that prefix changes.
windows: bootstrap
	@deps=$$(scripts/windows-deps) && \
	  { test -f build/windows/build.ninja && \
	    grep -qxF "PORTWRIGHT_WINDOWS_DEPS:PATH=$$deps" build/windows/CMakeCache.txt || \
	    cmake --preset windows -DPORTWRIGHT_WINDOWS_DEPS="$$deps"; }
	cmake --build --preset windows

# tests/windows: the Windows build under Wine, driven by the Linux test build.
windows-test: windows build-release
	ctest --preset windows

# Each libFuzzer target for FUZZ_SECONDS on a fresh copy of its seeds (fuzz/corpus); test-fuzz runs
# them for 20 s each.
FUZZ_SECONDS ?= 60
fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j2 --timeout $$(($(FUZZ_SECONDS) + 120))

# The registry micro-benchmarks briefly, then the loopback benchmarks against nginx and curl, whose
# table goes to bench/results.md and README.md.
bench: BOOTSTRAP_SET = bench
bench: build-bench
	build/bench/bench/progress_registry_bench --benchmark_min_time=0.2
	bench/run build/bench

clean:
	rm -rf build
