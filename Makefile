# Quick start: `make run` and `make test` (see README.md).
BUILD ?= build
JOBS ?= $(shell nproc)

# `make run` serves a local setup unless the caller says otherwise.
export STATIC_DIR ?= $(CURDIR)/demo
export DOCUMENTS_DIR ?= $(CURDIR)/.data/documents
export FALLBACK_CONFIG_PATH ?= $(CURDIR)/.data/var/config.json

.PHONY: all deps build run test check bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh build

# Only the service: the tests are built by `make test` and `make check`.
build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target melvo

# exec: the service itself gets Ctrl-C and stops in order; a shell in
# between would die of the signal at once and make would report it.
run: deps build
	@mkdir -p .data/documents
	LISTEN_ADDR=$${LISTEN_ADDR:-127.0.0.1:$${PORT:-3000}} exec ./$(BUILD)/melvo

# run-tests.sh builds what each of its steps needs.
test:
	@bash scripts/install-deps.sh test
	@bash scripts/run-tests.sh $(BUILD)

# A quicker run while developing: the release build and its tests, without
# the sanitizer and fuzz passes.
check:
	@bash scripts/install-deps.sh test
	@MELVO_SANITIZERS=0 MELVO_FUZZ=0 bash scripts/run-tests.sh $(BUILD)

bench:
	@bash scripts/install-deps.sh bench
	@$(MAKE) --no-print-directory build
	@bash bench/run.sh $(BUILD)

fuzz:
	@bash scripts/install-deps.sh fuzz
	@bash fuzz/run.sh

clean:
	rm -rf $(BUILD)
