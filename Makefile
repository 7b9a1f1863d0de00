# `make run` serves in the console; `make test` runs every test. Both set up a fresh machine first.
# Builds live in build/<preset>: release, asan (AddressSanitizer + UBSan), tsan, bench.
.PHONY: run test bench bootstrap clean

bootstrap:
	@scripts/bootstrap

build-%: bootstrap
	@test -f build/$*/build.ninja || cmake --preset $*
	cmake --build --preset $*

test-%: build-%
	ctest --preset $* -j2

run: build-release
	scripts/run build/release/portwright

test: test-release test-asan test-tsan

bench: build-bench
	build/bench/bench/progress_registry_bench

clean:
	rm -rf build
