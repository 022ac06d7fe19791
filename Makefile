# Two commands for a newcomer: `make run` and `make test`. Each installs what
# is missing, then builds.
BUILD ?= build

.PHONY: all deps build windows run test test-quick bench install deb clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

# The Windows programs, static, with mingw-w64: build-win32/bin/{vortane,LINK}.exe
# (i686) and build-win64/bin/{vortane,LINK}.exe (x86_64).
windows: deps
	@bash scripts/build-windows.sh i686
	@bash scripts/build-windows.sh x86_64

# Runs the tool on the bundled sample DLL in a scratch directory: lists its
# exports and header, then makes its import library.
run: build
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

clean:
	rm -rf $(BUILD) build-win32 build-win64
