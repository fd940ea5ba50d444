# The two commands of the README: `make test` and `make run`.
JOBS ?= $(shell nproc)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
TSAN_DIR := build/tsan

.PHONY: deps test run run-shell bench release asan tsan package package-check clean

deps:
	@scripts/install-deps.sh

asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
test: asan
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_WERROR=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The Debian package from a release build: build/release/package/*.deb with
# its .sha256 beside it.
package: release
	cd $(RELEASE_DIR) && cpack -G DEB

# Installs that package with Unfurl on a clean Debian 12 root (mmdebstrap,
# cached in ~/.cache/corvane), serves a file from its runner and removes it
# again (needs root and the Debian mirror).
package-check: package
	tests/package/clean-system-check.sh $(RELEASE_DIR)

# Starts the system's main job from a release build.
run: release
	scripts/run.sh $(RELEASE_DIR)

# Starts the shell CorvaneShell on the user's own node list (needs a display).
run-shell: release
	$(RELEASE_DIR)/shell/ui/program/CorvaneShell

bench: release
	bench/run-all.sh $(RELEASE_DIR)

clean:
	rm -rf build
