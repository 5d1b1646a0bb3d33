#!/usr/bin/env bash
# Installs what the tests need, builds everything with all cores and runs every
# test; then builds the UI-free libraries with ASan + UBSan and runs their tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

# Sanitizer builds compile at -O1 with line tables only: they are several times
# slower to build than the plain one, and their stack traces need no more.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# Line tables (-g1) are all that test failures need; full debug information
# costs a third of the compile time.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== Sanitizer run (ASan + UBSan) of the UI-free libraries =="
cmake -S "$root" -B "$root/build-asan" -G Ninja "${sanitizer_flags[@]}" \
      -DQEL_SANITIZE=address -DQEL_CORE_ONLY=ON
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure

echo "== ThreadSanitizer run of the threaded parts: queues, pool, dispatcher, job queue, buffer queue, timer, workers, log writer, FFmpeg log capture, filter chains and audio stages, the watermark, Blu-ray structure sets, hardware decoder dictionary, scaler cache, resampler slices, colour converters, text styles, code pages, font catalogue, libass tracks, logical streams, their decoding and their lists, the thumbnail server, clusters of play blocks and time lines =="
cmake -S "$root" -B "$root/build-tsan" -G Ninja "${sanitizer_flags[@]}" \
      -DQEL_SANITIZE=thread -DQEL_CORE_ONLY=ON
cmake --build "$root/build-tsan" -j "$jobs" --target test_os test_log test_ffmpeg test_filters test_bd test_picture test_text test_media
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$root/build-tsan/tests/os/test_os" \
  --gtest_filter='ThreadedQueue*:CondVar*:Event*:TaskPool*:MessageWindow*:GuiWait*:JobQueue*:JobWithoutQueuer*:BufferQueue*:ThreadTimer*:WorkerThreads*:RunApp*:ChildProcess*'
"$root/build-tsan/tests/log/test_log" --gtest_filter='LogDispatcher*:LogEngineStart.*'
"$root/build-tsan/tests/ffmpeg/test_ffmpeg" \
  --gtest_filter='FFmpegLog*:StoredPacket*:HwDecDictThreads*:HwDecDictGlobal*:HwAccelFile.AutosaveWritesChanges:HwDecDictRequest.SpreadsEqualSpeedsOverTheAdapters'
"$root/build-tsan/tests/picture/test_picture" \
  --gtest_filter='ScalerDict*:ResamplerThreads*:ResamplerContext.SlicesFollowThePoolThreadCount:ColorConverterThreads*:ColorConverters.CachedInstances:ScalerSelection.ConversionStripes:ScalerSelection.RescaleWithConversion*'
"$root/build-tsan/tests/text/test_text" \
  --gtest_filter='StyleReports*:TextStyle.BatchedReports*:CpConverterThreads*:FontCacheThreads*:AssTrackThreads*'
"$root/build-tsan/tests/bd/test_bd" \
  --gtest_filter='BdStructureSet.EightThreadsRequestDistinctClipNumbers:BdStructureSet.AbortFromAnotherThreadStopsALargeCopy'
"$root/build-tsan/tests/filters/test_filters" --gtest_filter='AudioFilterThreads*:ImageChainThreaded*:FilterChain.ConfiguringWhileAnotherThreadSetsAndReads:TWatermarkTest.WatermarkThreaded*'
"$root/build-tsan/tests/media/test_media" --gtest_filter='LogicalStreamThreads*:LogicalStreamLock.*:StreamListThreads*:LogicalStreamDecodeThreads*:ThumbServerThreads*:ThumbFetch.AbandonedBeforeOrDuringTheFetch:ClusterThreads*:ClusterPlayQueue*:ClusterOpenClose*:ClusterAudio*:TimelineThreads*'
