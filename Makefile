# make run: install what is missing, build, start the client (with the local
#           stand-in of the service when the service host is the default one).
# make test: install what is missing, build, run every suite.
# make format: format the C++ and the page's TypeScript (the test command checks it).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test bench format clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-client.sh $(BUILD)

test: build
	@bash scripts/test-all.sh $(BUILD)

bench: build
	@bash scripts/run-benchmarks.sh $(BUILD) $(BENCH)

format: deps
	@bash scripts/format.sh

clean:
	rm -rf $(BUILD)
