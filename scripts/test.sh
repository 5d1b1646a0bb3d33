#!/usr/bin/env bash
# Installs what the tests need, builds everything with all cores and runs every
# test; then builds the core libraries with ASan + UBSan and runs their tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

# Sanitizer builds compile at -O1 with line tables only: they are several times
# slower to build than the plain one, and their stack traces need no more.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== Sanitizer run (ASan + UBSan) of the core libraries =="
cmake -S "$root" -B "$root/build-asan" -G Ninja "${sanitizer_flags[@]}" \
      -DQEL_SANITIZE=address -DQEL_CORE_ONLY=ON
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure

echo "== ThreadSanitizer run of the queue, pool, dispatcher, job queue, buffer queue, timer, worker and log writer tests =="
cmake -S "$root" -B "$root/build-tsan" -G Ninja "${sanitizer_flags[@]}" \
      -DQEL_SANITIZE=thread -DQEL_CORE_ONLY=ON
cmake --build "$root/build-tsan" -j "$jobs" --target test_os test_log
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/os/test_os" \
  --gtest_filter='ThreadedQueue*:CondVar*:Event*:TaskPool*:MessageWindow*:GuiWait*:JobQueue*:JobWithoutQueuer*:BufferQueue*:ThreadTimer*:WorkerThreads*:RunApp*:ChildProcess*'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/log/test_log" \
  --gtest_filter='LogDispatcher*:LogEngineStart.NoWorkerThread*'
