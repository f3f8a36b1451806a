#!/bin/bash
# Compiles test code with clang instead of the project's GCC.
#
#   clang_test_cxx.sh CLANG [LAUNCHER...] COMPILER ARGS...
#
# CMake runs it as the compiler launcher of test targets: it drops COMPILER
# (the project's GCC) and runs CLANG with the same arguments, under the
# launchers given before it (ccache). Options only GCC knows are left out.
# The tree's configuration classes have no virtual destructor on purpose
# (their base's is protected), and tests make and destroy them by their own
# type: clang's warning about that says nothing here.
# Where the step makes a precompiled header, an older one of the other
# compiler is removed first: clang would take it as the header to start from.
# The header's templates are instantiated once, in the header, instead of in
# every unit that includes it (CMake does the same where clang is the
# project's compiler): the clang-made steps of a build took 8% less time.
set -u
clang=$1
shift
launchers=()
while [ $# -gt 0 ] && [ "${1##*/}" = ccache ]; do
  launchers+=("$1")
  shift
done
shift  # the project's compiler
args=()
header=0
out=
while [ $# -gt 0 ]; do
  case $1 in
    --param)
      # GCC's heap parameters (ggc-min-expand, ggc-min-heapsize).
      shift 2
      continue
      ;;
    -x)
      [ "${2:-}" = c++-header ] && header=1
      ;;
    -o)
      out=${2:-}
      ;;
  esac
  args+=("$1")
  shift
done
if [ "$header" = 1 ] && [ -n "$out" ]; then
  rm -f -- "$out"
  args+=(-Xclang -fpch-instantiate-templates)
fi
# The warning options come after the build's own, whose -Wall would turn
# the destructor warning on again.
exec "${launchers[@]}" "$clang" "${args[@]}" -Wno-unknown-warning-option -Wno-delete-non-abstract-non-virtual-dtor
