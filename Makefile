# The two commands of the README: `make run` and `make test`.
.PHONY: all deps configure build run test test-sanitize bench fuzz format clean

BUILD := build
JOBS ?= $(shell nproc)
# The chip's flash (keys, bonds, settings) survives from one run to the next in this file.
FLASH ?= $(BUILD)/zoz-flash.bin

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/bench/zoz-sim --flash $(FLASH) $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j $(JOBS)

test-sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@ctest --test-dir build-sanitize --output-on-failure --timeout 300 -j $(JOBS)

bench: build
	@$(BUILD)/platform/kernel/kernel_bench
	@$(BUILD)/bench/benchmarks/link_bench
	@bench/benchmarks/link_rx_cost.sh $(BUILD)/bench/benchmarks/link_bench
	@$(BUILD)/bench/benchmarks/soak --hours 24
	@$(BUILD)/bench/benchmarks/net_bench
	@$(BUILD)/bench/benchmarks/pacing_bench
	@bench/benchmarks/net_throughput.sh $(BUILD)/bench/zoz-sim $(BUILD)/host/zoz-host
	@bench/benchmarks/matter_commissioning.sh $(BUILD)/bench/zoz-sim $(BUILD)/host/zoz-host \
		$(BUILD)/tests/peers/matter_controller

# libFuzzer harnesses (clang, ASan, UBSan) in build-fuzz/, each run FUZZ_SECONDS (default 45).
fuzz:
	@tools/deps.sh fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
