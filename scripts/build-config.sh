# The one configuration of build/ that scripts/test.sh and scripts/run-sample.sh share, so that
# neither rebuilds what the other built: the same directory and the same cache options. Sourced
# from the repository's top directory, not run.
build_dir=build
# BOOTDUET_JOBS caps the parallel jobs on a shared machine.
build_jobs=${BOOTDUET_JOBS:-$(nproc)}

# Configures a build directory (build/ by default; further arguments are more cache options) with
# warnings as errors. One made earlier keeps the generator it was made with, since CMake cannot
# switch a directory to another one (a plain `cmake -B build` makes Unix Makefiles); a new one
# uses Ninja when it is installed.
configure_build() {
  local dir=${1:-$build_dir}
  if (($#)); then shift; fi
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S . -B "$dir" "${generator[@]}" -DBOOTDUET_WERROR=ON "$@" >/dev/null
}
