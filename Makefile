# `make run` serves in the console; `make test` runs every test. Both set up a fresh machine first.
.PHONY: run test test-release test-asan build build-asan bench bootstrap clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@test -f build/release/build.ninja || cmake --preset release
	cmake --build --preset release

build-asan: bootstrap
	@test -f build/asan/build.ninja || cmake --preset asan
	cmake --build --preset asan

run: build
	scripts/run build/release/portwright

test: test-release test-asan

test-release: build
	ctest --preset release -j2

test-asan: build-asan
	ctest --preset asan -j2

bench: bootstrap
	@test -f build/bench/build.ninja || cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/progress_registry_bench

clean:
	rm -rf build
