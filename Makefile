# The two set-up commands of the README, and the benchmarks.
.PHONY: run test bench deps

JOBS ?= $(shell nproc)

deps:
	@scripts/deps.sh

run: deps
	cmake --preset release
	cmake --build --preset release
	./build/release/app/kiv-zova

test: deps
	cmake --preset debug
	cmake --build --preset debug
	# The C++ tests' web views paint on the CPU under Xvfb, as the program chooses for itself on
	# software GL (llvmpipe's GL races under load); the tests do not start through the program.
	WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest --preset debug -j $(JOBS)
	cd web && NO_COLOR=1 npm test
	scripts/e2e.sh build/debug/app/kiv-zova

bench: deps
	bench/run.sh
