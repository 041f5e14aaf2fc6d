# The two quick-start commands, and a few more for development.
#   make test   install what is missing, check the floors of the sources,
#               build, run the suite (plain and under AddressSanitizer and
#               UBSan), and what runs on several threads (jex's walk, qorl
#               -ii's checksum pool) under ThreadSanitizer
#   make run    install what is missing, build, report the sample drive
#               (make run ARGS=-ii passes options to qorl)
#   make bench  build and run the benchmarks
#   make fuzz   build the libFuzzer targets with clang++
#   make format check the formatting of every source
#   make floors check that no source includes from a floor above its own,
#               and print the include graph

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=

.PHONY: deps configure build test test-plain test-asan test-tsan run bench \
	fuzz format floors

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQORL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

floors:
	@bash scripts/check-floors.sh --graph

# What runs on several threads, under ThreadSanitizer: jex's end-to-end
# tests, its walk on two threads and on eight; qorl -ii's checksum pool in
# process (the unit tests named below) and end to end. A race report
# changes the error stream, which the end-to-end tests compare byte for
# byte, and fails a unit test.
TSAN_UNIT_TESTS = *ChecksumPool*:*FileCrc*:*OpenDosFile*:*Progress*
TSAN_QORL_TESTS = *Checksum*:*ByContents*:*DuplicatePass*
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORL_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target jex_e2e_tests unit_tests \
	  qorl_e2e_tests
	for threads in 2 8; do \
	  JEXTHREADS=$$threads $(TSAN_BUILD)/tests/jex_e2e_tests --gtest_brief=1 \
	    || exit 1; \
	done
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/unit_tests --gtest_brief=1 \
	  --gtest_filter='$(TSAN_UNIT_TESTS)'
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/qorl_e2e_tests \
	  --gtest_brief=1 --gtest_filter='$(TSAN_QORL_TESTS)'

test: floors test-plain test-asan test-tsan

format:
	clang-format --dry-run --Werror $$(git ls-files '*.cc' '*.h')

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# The libFuzzer targets, built with clang++ in their own directory. With
# FUZZ_TIME=SECONDS each target then fuzzes for that long, side by side;
# new inputs go to $(FUZZ_BUILD)/corpus, findings to $(FUZZ_BUILD)/findings.
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS = listing_fuzz command_line_fuzz jex_parameters_fuzz
FUZZ_TIME ?=

fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DQORL_FUZZ=ON -DQORL_SANITIZE=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@if [ -n "$(FUZZ_TIME)" ]; then \
	  bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS); \
	fi

# The sample drive, laid out afresh with its dates, and qorl run in it: the
# drive is qorl's current directory, so it is drive C:. qorl finds the jex
# just built through PATH.
SAMPLE_DRIVE ?= $(BUILD)/sample-drive

run: build
	@bash scripts/lay-out-sample.sh $(SAMPLE_DRIVE)
	@cd $(SAMPLE_DRIVE) && env -u JEXDRIVES PATH="$(abspath $(BUILD)):$$PATH" \
	  $(abspath $(BUILD))/qorl $(ARGS)
