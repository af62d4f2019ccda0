# Top-level entry points. `make check` and `make demo` work from a fresh clone.
JOBS ?= $(shell nproc)
# Tests wait part of the time (on the programs they start, on timers of the code under test), so
# CTest runs one more test than there are build jobs, which keeps the cores busy.
TEST_JOBS ?= $(shell echo $$(($(JOBS) + 1)))
BUILD ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
CMAKE_FLAGS ?=
# Ninja when it is there (install-deps.sh installs it), else make; asked when a build
# folder is configured, after the dependencies are installed.
GENERATOR = $$(command -v ninja >/dev/null && echo -G Ninja)

# The builds and the tests run with glibc's large heap blocks backed by huge pages where the kernel
# gives them on request. A compiler run touches hundreds of megabytes, and a page fault per 4 KiB
# of it cost clang about a tenth of its time in the sanitized build (gcc a few hundredths). In the
# tests, the image tool that draws the reference images clears a 128 MB table for every image it
# reduces to a few colours (about a second each in small pages, a twentieth with huge ones), and
# the codec tests' page-sized images fault in the same way. Only the kernel's page sizes change;
# what each program allocates and sees does not. The sanitized programs' own heap is the
# sanitizer's, which this does not touch.
HUGE_PAGES = GLIBC_TUNABLES=$${GLIBC_TUNABLES:+$$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1

# No debug information in any build: it is much of the compile and link time (line tables alone
# cost the sanitized build about a sixth of its compile time). A sanitizer's report still names
# every function of its stacks; to read line numbers, build with CMAKE_FLAGS adding -g.
RELEASE_FLAGS := -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
# The sanitized builds use clang: it compiles instrumented code about twice as fast as gcc,
# and the two compilers' warnings both guard the tree. The code under test is compiled with -O1
# there (the test code itself with -O0): the sanitized test run takes about half the time it
# takes at -O0, for about a quarter more compile time of the libraries. Code the tests spend
# little time in (the window layer, the COM and installer stand-ins, some outside libraries:
# TVX_SANITIZED_O0_AREAS in cmake/Tarvex.cmake) is compiled with -O0 there: their compile steps
# took 69 s against 123 s, for a few seconds more of its tests. With all of the engine at -O0
# the build took another 65 s less, but its tests 180 s more (summed over the tests). The
# stack-use-after-return code, which no run of ours turns on, is not emitted (CMakeLists.txt):
# 7% of a batch's compile time at -O1, 18% at -O0 (the test code). Together these took the
# two-core sanitized build from 430 s to 328 s (864 s to 652 s of compile and link steps).
SAN_CC ?= clang
SAN_CXX ?= clang++
SANITIZED_FLAGS := -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-O1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1" \
  -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX)
# The thread tests run for seconds, so the ThreadSanitizer build compiles everything with -O0.
TSAN_FLAGS := -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-O0" "-DCMAKE_CXX_FLAGS_DEBUG=-O0" \
  -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX)

.PHONY: fuzz all deps build build-demo build-asan build-tsan test test-asan test-tsan check demo bench clean

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) $(RELEASE_FLAGS) $(CMAKE_FLAGS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) $(SANITIZED_FLAGS) -DTVX_SANITIZE=ON $(CMAKE_FLAGS)

$(TSAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) $(TSAN_FLAGS) -DTVX_TSAN=ON $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	$(HUGE_PAGES) cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	$(HUGE_PAGES) cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && $(HUGE_PAGES) ctest --output-on-failure -j $(TEST_JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && $(HUGE_PAGES) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(TEST_JOBS)

# The ThreadSanitizer build compiles only the thread tests and what they link.
build-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	$(HUGE_PAGES) cmake --build $(TSAN_BUILD) -j $(JOBS) --target tvx_thread_tests

# The tests labelled "threads" also run under ThreadSanitizer.
test-tsan: build-tsan
	cd $(TSAN_BUILD) && $(HUGE_PAGES) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(TEST_JOBS) -L threads

# The three build folders are configured side by side first: configuring is mostly one process
# waiting on small compiler runs.
check: deps
	$(MAKE) -j3 $(BUILD)/CMakeCache.txt $(ASAN_BUILD)/CMakeCache.txt $(TSAN_BUILD)/CMakeCache.txt
	$(MAKE) test test-asan test-tsan

# The demo builds only what it runs (the target tvx_demo: engine, builder tools, the libraries
# and plug-ins they load), no test program.
build-demo: deps $(BUILD)/CMakeCache.txt
	$(HUGE_PAGES) cmake --build $(BUILD) -j $(JOBS) --target tvx_demo

demo: build-demo
	bash scripts/demo.sh $(BUILD)

# Fuzz targets with their seed corpora, FUZZ_SECONDS (default 60) each; not part of check.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz.sh

# The benchmarks build with the normal build's flags, so that they measure what it runs; then the
# common path is measured beside its peers in one run (install beside cp -r, rollback beside
# rm -r, PDF beside tiff2pdf). BEFORE=<build folder of another tree, built the same way> measures
# that tree too, right after this one.
BEFORE ?=
bench: deps
	cmake -S . -B build/bench $(GENERATOR) $(RELEASE_FLAGS) -DTVX_BENCH=ON $(CMAKE_FLAGS)
	$(HUGE_PAGES) cmake --build build/bench -j $(JOBS)
	bash bench/compare.sh build/bench $(BEFORE)

clean:
	rm -rf build
