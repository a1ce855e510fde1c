# Two entry points for a fresh machine: `make demo` and `make test`.
BUILD_DIR   ?= build
RELEASE_DIR ?= build-release
WINDOWS_DIR ?= build-windows
FUZZ_DIR    ?= build-fuzz
TSAN_DIR    ?= build-tsan
# Seconds each fuzz target runs (`make fuzz FUZZ_SECONDS=600` for a longer hunt).
FUZZ_SECONDS ?= 60
WERROR      ?= OFF
JOBS        ?= $(shell nproc)
# The players' build settings (README, "Build settings"): `make release windows
# MANIFEST_URL=https://... MANIFEST_PUBLIC_KEYS=...`. Each one given reaches the players' builds;
# each one not given goes back to its default, so a build folder never keeps an old value.
SETTINGS    := MANIFEST_URL SLIDES_URL LAUNCHER_VERSION MANIFEST_PUBLIC_KEYS MANIFEST_MIN_SERIAL \
               MANIFEST_CHANNEL DISCORD_URL FACEBOOK_URL
SETTING_ARGS = $(foreach s,$(SETTINGS),$(if $(value $(s)),'-D$(s)=$(value $(s))',-U$(s)))
# ccache, when present, makes rebuilds of unchanged sources (and fresh clones) cheap.
LAUNCHER    := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps build release test demo demo-windows bench bench-scale shots fuzz tsan format format-check clean windows test-windows

all: build

deps:
	@bash scripts/install-deps.sh

# Test build: sanitizers on, so every test run also hunts memory and UB faults.
build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DVEL_SANITIZE=ON -DVEL_WERROR=$(WERROR) $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The build players get: optimised, mimalloc linked, no sanitizers.
release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEL_BUILD_TESTS=OFF \
	    -DVEL_WERROR=$(WERROR) $(LAUNCHER) $(SETTING_ARGS) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Windows: cross-built with mingw-w64 (libraries from Debian's sources, cached outside the
# clone), tested under wine.
windows:
	@JOBS=$(JOBS) WERROR=$(WERROR) bash scripts/windows.sh build $(WINDOWS_DIR) $(SETTING_ARGS)

# The tests expect the default settings.
test-windows:
	@JOBS=$(JOBS) WERROR=$(WERROR) bash scripts/windows.sh test $(WINDOWS_DIR) \
	    $(foreach s,$(SETTINGS),-U$(s))

# A Windows player's road under wine on Xvfb, with screenshots in demo-work/windows/shots/: the
# window installs the game, starts it, fails on a missing server and updates itself to a second
# build (its version 9.9.9).
demo-windows: release windows
	@JOBS=$(JOBS) bash scripts/windows.sh launcher $(WINDOWS_DIR)-next -DLAUNCHER_VERSION=9.9.9
	@bash scripts/demo_windows.sh $(RELEASE_DIR) $(WINDOWS_DIR) $(WINDOWS_DIR)-next

# libFuzzer on the parsers of network input, from the seeds in fuzz/corpus (clang, ASan, UBSan).
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON -DVEL_BUILD_TESTS=OFF -DVEL_WINDOW=OFF \
	    -DVEL_WERROR=$(WERROR) $(LAUNCHER) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz
	@bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The threaded tests under ThreadSanitizer (clang): worker pool, hash cache, planning,
# extraction, downloads with their hashing thread, cancels from another thread, and the window's
# hand-over from worker threads (offscreen).
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DVEL_TSAN=ON -DVEL_WINDOW=ON \
	    -DVEL_WERROR=$(WERROR) $(LAUNCHER) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target test_core test_net test_update test_ui
	@bash scripts/tsan.sh $(TSAN_DIR)

demo: release
	@bash scripts/demo.sh $(RELEASE_DIR)

# PNG pictures of the window's views, buttons and bars (offscreen, no display needed).
shots: release
	@$(RELEASE_DIR)/tools/vel_render_window shots

bench: release
	@bash bench/run.sh $(RELEASE_DIR)

# A check of 1,000,000 files against its floors (generated once under /var/tmp: about 4 GiB on
# disk and several minutes the first time; never part of CI).
bench-scale: release
	@bash bench/scale.sh $(RELEASE_DIR) 1000000

SOURCES = find src tests tools bench fuzz -name '*.cpp' -o -name '*.hpp'

format:
	@$(SOURCES) | xargs clang-format -i

# Fails on any file that `make format` would change.
format-check: deps
	@$(SOURCES) | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(WINDOWS_DIR) $(WINDOWS_DIR)-next $(FUZZ_DIR) $(TSAN_DIR) shots
