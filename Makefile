# d2 front door. `make demo` runs the demo headless; `make test` builds and runs every test.
.PHONY: all setup build release test asan demo bench format clean

all: build

setup:
	@./tools/setup.sh

build: setup
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug

release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release

test: build
	@ctest --preset debug

asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

demo: release
	@./tools/run_demo.sh build/release

bench: release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf build
