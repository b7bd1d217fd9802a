# The two commands of the README: `make test` and `make demo`. Both install what is missing first.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo package asan-test tsan-test fuzz fuzz-run bench clean

deps:
	./scripts/deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET)

demo: build
	./scripts/demo.sh build/$(PRESET)

# Debian packages of the build (CPack) in build/$(PRESET)/packages.
package: build
	cd build/$(PRESET) && cpack -G DEB -B packages

asan-test:
	$(MAKE) test PRESET=asan

# Every process of the tsan tests writes its ThreadSanitizer reports into TSAN_REPORTS (the preset's
# log_path), peer programs whose exit status no test reads included; any report fails the target.
TSAN_REPORTS := build/tsan/tsan-reports

tsan-test:
	$(MAKE) build PRESET=tsan
	rm -f $(TSAN_REPORTS)/report.*
	ctest --preset tsan; status=$$?; \
	if ls $(TSAN_REPORTS)/report.* >/dev/null 2>&1; then \
	    cat $(TSAN_REPORTS)/report.*; echo "ThreadSanitizer reported the above (in $(TSAN_REPORTS))"; exit 1; \
	fi; \
	exit $$status

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz-run: fuzz
	./scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

bench: build
	./scripts/run-benchmarks.sh build/$(PRESET)

clean:
	rm -rf build
