# Two commands for a newcomer: `make run` and `make test`. Each installs what
# is missing, then builds: `make run` only what it runs, `make test` all.
BUILD ?= build

.PHONY: all deps deps-run build windows run test test-quick bench install deb clean fuzz test-sanitize

all: build

deps:
	@bash scripts/install-deps.sh

# The packages that building vortane, LINK and the sample DLLs needs.
deps-run:
	@bash scripts/install-deps.sh run

# Everything, tests and benchmarks included (a tree that `make run` set up
# without them gets them here).
build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DBUILD_TESTING=ON -DVORTANE_BENCH=ON >/dev/null
	@cmake --build $(BUILD)

# The Windows programs, static, with mingw-w64: build-win32/bin/{vortane,LINK}.exe
# (i686) and build-win64/bin/{vortane,LINK}.exe (x86_64).
windows: deps
	@bash scripts/build-windows.sh i686
	@bash scripts/build-windows.sh x86_64

# Runs the tool on the bundled sample DLL in a scratch directory: lists its
# exports and header, then makes its import library. Builds the two programs
# and the sample DLLs alone; a new build tree is set up without the tests
# (their packages may be missing), and one that has them keeps them.
run: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -G Ninja -DBUILD_TESTING=OFF -DVORTANE_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) --target vortane LINK sample_dlls
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	@cp $(BUILD)/sample/sample.dll $(BUILD)/run/
	cd $(BUILD)/run && ../bin/vortane -e -r sample.dll
	cd $(BUILD)/run && ../bin/vortane sample.dll
	@ls -l $(BUILD)/run

# Every test, then one line per reason that something was skipped. Wine's
# prefix (in the build tree) is made by the first test that needs it.
test: build windows
	@cd $(BUILD) && ctest --output-on-failure -j2; status=$$?; \
	  bash $(CURDIR)/tests/skip-summary.sh . ; exit $$status

# The quick tests alone: no Wine, no cross build, no whole-corpus reading.
test-quick: build
	@cd $(BUILD) && ctest --output-on-failure -j2 -L unit

# Installs vortane and LINK side by side in $(PREFIX)/bin, with the manual
# pages; DESTDIR= stages the files under another root.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, $(BUILD)/vortane_<version>_amd64.deb.
deb: build
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls "$$PWD"/vortane_*.deb

bench: build
	@bash bench/run.sh $(BUILD)

# The three fuzz targets (clang's libFuzzer, with ASan and UBSan), each run for
# FUZZ_SECONDS on the seed corpus the build makes. What they find is kept
# in $(FUZZ_BUILD)/corpus; a crash or a hang stops the run and is left in
# $(FUZZ_BUILD)/findings.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVORTANE_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DVORTANE_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target image_fuzz link_fuzz describe_fuzz fuzz_corpus
	@mkdir -p $(FUZZ_BUILD)/corpus/image $(FUZZ_BUILD)/corpus/link $(FUZZ_BUILD)/corpus/describe \
	  $(FUZZ_BUILD)/findings
	$(FUZZ_BUILD)/bin/image_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=65536 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/image- \
	  $(FUZZ_BUILD)/corpus/image $(FUZZ_BUILD)/fuzz-seed/image
	$(FUZZ_BUILD)/bin/link_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=16384 \
	  -dict=fuzz/link.dict -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/link- \
	  $(FUZZ_BUILD)/corpus/link $(FUZZ_BUILD)/fuzz-seed/link
	$(FUZZ_BUILD)/bin/describe_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=65536 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/describe- \
	  $(FUZZ_BUILD)/corpus/describe $(FUZZ_BUILD)/fuzz-seed/image

# The whole test suite with every program built under ASan and UBSan, the
# programs the tests start included. Each sanitizer report also goes to a
# log file, so a finding in a child process whose exit status no test looks
# at still fails the run.
SANITIZE_BUILD ?= build-sanitize
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVORTANE_SANITIZE=ON -DVORTANE_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD)
	@rm -rf $(SANITIZE_BUILD)/sanitizer-logs && mkdir -p $(SANITIZE_BUILD)/sanitizer-logs
	@cd $(SANITIZE_BUILD) && logs=$$(pwd)/sanitizer-logs && \
	  ASAN_OPTIONS=log_path=$$logs/asan:halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=log_path=$$logs/ubsan:halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j2; status=$$?; \
	  if [ -n "$$(ls $$logs)" ]; then echo "sanitizer reports:"; cat $$logs/*; exit 1; fi; \
	  exit $$status

clean:
	rm -rf $(BUILD) build-win32 build-win64 $(FUZZ_BUILD) $(SANITIZE_BUILD)
