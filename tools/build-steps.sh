# The steps tools/test.sh and tools/example.sh share, sourced by them from the
# repository's root: the machine's set-up, then the configuration and build in
# $zz_build with $zz_jobs jobs (ZZ_BUILD_DIR and ZZ_JOBS override them).
zz_build=${ZZ_BUILD_DIR:-build}
zz_jobs=${ZZ_JOBS:-$(nproc)}

# zz_setup_and_build [target...]: sets up, configures and builds the given
# targets, or everything.
zz_setup_and_build() {
  bash tools/setup.sh
  local generator=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$zz_build/Makefile" ]; then generator=(-G Ninja); fi
  # The include check reads CMake's code model: ask for it before configuring.
  mkdir -p "$zz_build/.cmake/api/v1/query"
  touch "$zz_build/.cmake/api/v1/query/codemodel-v2"
  cmake -S . -B "$zz_build" "${generator[@]}" -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
  local targets=()
  if [ $# -gt 0 ]; then targets=(--target "$@"); fi
  cmake --build "$zz_build" -j "$zz_jobs" "${targets[@]}"
}
