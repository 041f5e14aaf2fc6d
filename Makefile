# The two quick-start commands, and a few more for development and release.
#   make test    install what is missing, check the floors of the sources,
#                build, run the suite (plain and under AddressSanitizer and
#                UBSan), and what runs on several threads (jex's walk, qorl
#                -ii's checksum pool) under ThreadSanitizer
#   make run     install what is missing, build qorl and jex, report the
#                sample drive (make run ARGS=-ii passes options to qorl)
#   make bench   build and run the benchmarks
#   make fuzz    build the libFuzzer targets with clang++
#   make format  check the formatting of every source
#   make floors  check that no source includes from a floor above its own,
#                and print the include graph
#   make install build a Release and install it under PREFIX (/usr/local),
#                staged under DESTDIR when given; make uninstall removes it
#   make deb     build the Debian package qorl_VERSION_ARCH.deb
#   make check-release  what a packager does, on a fresh copy of the tree:
#                every build type with g++ and clang++ without the test
#                libraries, make install, make deb with lintian and a trial
#                install in a throwaway root, man -l of each page

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
DEB_BUILD ?= build-deb
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

# Development and CI builds: warnings are errors, GoogleTest must be there
# (rather than leave out the tests) and the benchmarks keep compiling.
DEV_FLAGS = -DQORL_WERROR=ON -DCMAKE_REQUIRE_FIND_PACKAGE_GTest=ON \
  -DQORL_BENCH=ON
CTEST = ctest --output-on-failure --no-tests=error --timeout 300 -j $(JOBS)

.PHONY: deps deps-release configure build test test-plain test-asan \
  test-tsan run bench fuzz format floors install uninstall deb check-release

deps:
	@bash scripts/install-deps.sh

deps-release:
	@bash scripts/install-deps.sh release

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-plain: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEV_FLAGS) \
	  $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && $(CTEST)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQORL_SANITIZE=ON \
	  $(DEV_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(CTEST)

# What runs on several threads, under ThreadSanitizer: jex's end-to-end
# tests, its walk on two threads and on eight; qorl -ii's checksum pool in
# process (the unit tests named below) and end to end, and the threads that
# read directories ahead of a report's records. A race report
# changes the error stream, which the end-to-end tests compare byte for
# byte, and fails a unit test.
TSAN_UNIT_TESTS = *ChecksumPool*:*FileCrc*:*OpenDosFile*:*DosNamesOf*:*Progress*:*OpenWaiting*:*DriveEntry*:*FindEntry*:*Threads*
TSAN_QORL_TESTS = *Checksum*:*ByContents*:*DuplicatePass*:*Records*
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORL_TSAN=ON \
	  $(DEV_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target jex_e2e_tests unit_tests \
	  qorl_e2e_tests jex_image_tests jex_archive_tests
	for threads in 2 8; do \
	  JEXTHREADS=$$threads $(TSAN_BUILD)/tests/jex_e2e_tests --gtest_brief=1 \
	    || exit 1; \
	done
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/unit_tests --gtest_brief=1 \
	  --gtest_filter='$(TSAN_UNIT_TESTS)'
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/qorl_e2e_tests \
	  --gtest_brief=1 --gtest_filter='$(TSAN_QORL_TESTS)'
	JEXTHREADS=8 $(TSAN_BUILD)/tests/jex_image_tests --gtest_brief=1
	JEXTHREADS=8 $(TSAN_BUILD)/tests/jex_archive_tests --gtest_brief=1

test: floors test-plain test-asan test-tsan

floors:
	@bash scripts/check-floors.sh --graph

format:
	clang-format --dry-run --Werror $$(git ls-files '*.cc' '*.h')

bench: configure
	cmake -S . -B $(BUILD) -DQORL_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# The libFuzzer targets, built with clang++ in their own directory. With
# FUZZ_TIME=SECONDS each target then fuzzes for that long, side by side;
# new inputs go to $(FUZZ_BUILD)/corpus, findings to $(FUZZ_BUILD)/findings.
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS = listing_fuzz command_line_fuzz jex_parameters_fuzz image_fuzz \
  zip_fuzz arj_fuzz libarchive_fuzz containers_fuzz
FUZZ_TIME ?=

fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DQORL_FUZZ=ON -DQORL_SANITIZE=ON \
	  -DQORL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@if [ -n "$(FUZZ_TIME)" ]; then \
	  bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS); \
	fi

# The sample drive, laid out afresh with its dates, and qorl run in it: the
# drive is qorl's current directory, so it is drive C:. qorl finds the jex
# just built through PATH, and passes it -m, so the floppy image on the
# drive is walked as a directory. Only the two programs are built.
SAMPLE_DRIVE ?= $(BUILD)/sample-drive

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target qorl jex
	@bash scripts/lay-out-sample.sh $(SAMPLE_DRIVE)
	@cd $(SAMPLE_DRIVE) && env -u JEXDRIVES PATH="$(abspath $(BUILD)):$$PATH" \
	  $(abspath $(BUILD))/qorl $(ARGS) "C: -m"

# A Release build of the programs alone, installed under PREFIX; DESTDIR
# stages the install elsewhere, as packagers do. make uninstall removes
# what the last make install put in place.
install: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD)

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(RELEASE_BUILD) --target uninstall

# The Debian package, built with Debian's own compiler and linker flags
# (all of the hardening) and checked by lintian in make check-release.
DEB_FLAG = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

deb: deps-release
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAG) CXXFLAGS) $$($(DEB_FLAG) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAG) LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

check-release: deps deps-release
	bash scripts/check-release.sh $(JOBS)
