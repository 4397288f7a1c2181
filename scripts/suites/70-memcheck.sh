#!/usr/bin/env bash
# The end-to-end host session (unload included) and the allocation-failure
# test under Valgrind memcheck: no invalid access, no leak of any kind.
# deps: sanitizers
set -euo pipefail
cmake --preset memcheck >/dev/null
cmake --build --preset memcheck -j "${VELKOR_JOBS:-2}" --target lifecycle_test alloc_failure_test
passed=0
for test in lifecycle_test alloc_failure_test; do
  echo "--- $test under memcheck"
  # nouserintercepts: the allocation test's own operator new stays in place
  # (it allocates with malloc, which memcheck still watches).
  valgrind -q --error-exitcode=99 --leak-check=full --soname-synonyms=somalloc=nouserintercepts \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    "build/memcheck/bin/$test" --gtest_brief=1
  passed=$((passed + 1))
done
echo "memcheck: $passed programs without error or leak"
