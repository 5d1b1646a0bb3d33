#include "os/utils_buffer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/rtl_exceptions.h"
#include "crypto/crypto_hashes.h"
#include "os/main_dispatcher.h"
#include "os/os_log_hook.h"
#include "os/worker_threads.h"

namespace qel {
namespace {

using BS = TBufferingStatus;

constexpr int32_t kNodeBytes = 32 * 1024;
constexpr int32_t kNodeUnits = 32;  // units of 1 KiB, as the marks are counted

std::vector<uint8_t> make_source_bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// Records the end of a run: how often OnStop came, with which status.
struct TRunEnd {
  std::mutex m;
  int stops = 0;
  BS status = BS::bstatus_ready;
  TEvent stopped{true, false};
  void attach(TBufferQueue& q) {
    q.set_OnStop([this](TBufferQueue*, BS s) {
      {
        std::lock_guard<std::mutex> lock(m);
        ++stops;
        status = s;
      }
      stopped.SetEvent();
    });
  }
  bool wait() { return stopped.WaitFor(5000) == TWaitResult::wrSignaled; }
};

void set_marks(TBufferQueue& q, int64_t max, int64_t min, int64_t delay) {
  q.set_max_buffer_size(max);
  q.set_min_buffer_size(min);
  q.set_dequeue_delay(delay);
}

// 64 MiB through the queue with the burner's marks: what comes out has the SHA-256 of
// what went in, and the buffer never holds more than its maximum plus one node. The
// producer starts slow so the consumer starves, then the consumer stalls once while
// the producer is fast.
TEST(BufferQueue, LargeStreamComesOutUnchangedWithinTheBufferBound) {
  struct Case {
    const char* name;
    size_t size;
    bool last_node_empty;  // the producer marks the end with a node without data
  };
  const std::vector<uint8_t> all = make_source_bytes(64u << 20);
  for (const Case c : {Case{"64 MiB, last node carries data", 64u << 20, false},
                       Case{"4 MiB and a bit, empty end node", (4u << 20) + 100, true}}) {
    SCOPED_TRACE(c.name);
    const std::span<const uint8_t> source(all.data(), c.size);
    auto source_digest = Tsha2::Create();
    ASSERT_EQ(source_digest->hash_bitsize(), 256);
    const std::vector<uint8_t> source_sha = source_digest->hash(source);
    TBufferQueue q;
    set_marks(q, 1200, 800, 1000);
    TRunEnd end;
    end.attach(q);
    auto sink_digest = Tsha2::Create();
    sink_digest->Init();
    int64_t sink_size = 0;
    std::atomic<int64_t> peak{0};
    auto note_peak = [&] {
      const int64_t b = q.buffered_size();
      int64_t p = peak.load();
      while (b > p && !peak.compare_exchange_weak(p, b)) {
      }
    };
    size_t read_pos = 0;
    q.set_OnEnQueue([&](TBufferQueue*, TBufferNode& node) {
      note_peak();
      if (node.node_id < 40) std::this_thread::sleep_for(std::chrono::microseconds(300));
      const size_t n = std::min<size_t>(kNodeBytes, source.size() - read_pos);
      const auto from = source.subspan(read_pos, n);
      node.data.assign(from.begin(), from.end());
      node.data_index = static_cast<int64_t>(read_pos);
      node.data_count = n > 0 ? kNodeUnits : 0;
      read_pos += n;
      const bool at_end = read_pos == source.size();
      node.node_status = c.last_node_empty ? (n == 0 ? 1 : 0) : (at_end ? 1 : 0);
    });
    q.set_OnDeQueue([&](TBufferQueue*, TBufferNode& node) {
      note_peak();
      if (node.node_id == 41) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(node.data_index, sink_size);
      sink_digest->Update(std::span<const uint8_t>(node.data));
      sink_size += static_cast<int64_t>(node.data.size());
    });
    q.init();
    q.start();
    ASSERT_TRUE(end.wait());
    q.cancel(true);  // a no-op on an ended run; the queue then outlives nothing
    EXPECT_EQ(end.stops, 1);
    EXPECT_EQ(end.status, BS::bstatus_finished_success);
    EXPECT_EQ(q.status(), BS::bstatus_finished_success);
    EXPECT_FALSE(q.buffering());
    ASSERT_EQ(sink_size, static_cast<int64_t>(source.size()));
    std::vector<uint8_t> sink_sha;
    sink_digest->finalize(sink_sha);
    EXPECT_EQ(sink_sha, source_sha);
    EXPECT_LE(peak.load(), 1200 + kNodeUnits);
    EXPECT_EQ(q.buffered_size(), 0);
  }
}

TEST(BufferQueue, ProducerEndingBeforeTheDelayStillHasEveryNodeConsumed) {
  TBufferQueue q;
  set_marks(q, 1200, 800, 1000);
  TRunEnd end;
  end.attach(q);
  std::vector<int32_t> consumed;
  q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
    node.data.assign(10, static_cast<uint8_t>(node.node_id));
    node.data_count = 10;
    node.node_status = node.node_id == 2 ? 1 : 0;
  });
  q.set_OnDeQueue([&](TBufferQueue*, TBufferNode& node) { consumed.push_back(node.node_id); });
  q.init();
  q.start();
  ASSERT_TRUE(end.wait());
  EXPECT_EQ(consumed, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(end.status, BS::bstatus_finished_success);
}

// A consumer stuck on its first node lets the producer fill the buffer and pause;
// a cancel wakes the producer and the run ends cancelled, once.
TEST(BufferQueue, CancelWhileTheProducerIsPausedEndsCancelled) {
  TBufferQueue q;
  set_marks(q, 100, 50, 20);
  TRunEnd end;
  end.attach(q);
  std::atomic<int> stop_enqueue{0}, stop_dequeue{0};
  q.set_OnStopEnqueue([&](TBufferQueue*) { ++stop_enqueue; });
  q.set_OnStopDequeue([&](TBufferQueue*) { ++stop_dequeue; });
  TEvent consumer_gate{true, false};
  q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
    node.data.assign(10, 1);
    node.data_count = 10;
  });
  q.set_OnDeQueue([&](TBufferQueue*, TBufferNode&) { consumer_gate.WaitFor(5000); });
  q.init();
  q.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Paused: nothing more is produced. What was produced (the queue and the node in
  // the consumer's hands) reached the maximum and exceeds it by less than a node.
  int32_t before = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const int32_t now = q.in_node().node_id;
    // Stable only counts once the maximum is reached: a slow producer on a
    // loaded machine can go 10 ms without a new node long before that.
    if (10 * (int64_t{now} + 1) >= 100 && now == before) break;
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int64_t produced = 10 * (q.in_node().node_id + 1);
  EXPECT_GE(produced, 100);
  EXPECT_LT(produced, 100 + 10 + 10);
  EXPECT_EQ(q.buffered_size(), produced - 10);
  EXPECT_TRUE(q.buffering());
  EXPECT_TRUE(q.cancel(false));
  consumer_gate.SetEvent();
  ASSERT_TRUE(end.wait());
  EXPECT_FALSE(q.cancel(true));  // already ended: nothing to wait for
  EXPECT_EQ(end.stops, 1);
  EXPECT_EQ(end.status, BS::bstatus_canceled);
  EXPECT_EQ(q.status(), BS::bstatus_canceled);
}

TEST(BufferQueue, CancelWithWaitOnTheMainThreadReturnsOnceTheRunHasEnded) {
  ASSERT_TRUE(is_main_thread());
  TBufferQueue q;
  set_marks(q, 100, 50, 20);
  TRunEnd end;
  end.attach(q);
  q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
    node.data.assign(10, 1);
    node.data_count = 10;
  });
  q.set_OnDeQueue([](TBufferQueue*, TBufferNode&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  q.init();
  q.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(q.cancel(true));
  EXPECT_EQ(end.stops, 1);
  EXPECT_EQ(q.status(), BS::bstatus_canceled);
}

TEST(BufferQueue, FailingCallbacksEndTheRunAsFailedOnce) {
  struct Case {
    const char* name;
    bool producer_fails;
    bool by_exception;
    BS expected;
  };
  for (const Case c : {Case{"producer status", true, false, BS::bstatus_queuing_failed},
                       Case{"producer exception", true, true, BS::bstatus_queuing_failed},
                       Case{"consumer status", false, false, BS::bstatus_dequeuing_failed},
                       Case{"consumer exception", false, true, BS::bstatus_dequeuing_failed}}) {
    SCOPED_TRACE(c.name);
    TBufferQueue q;
    set_marks(q, 100, 50, 20);
    TRunEnd end;
    end.attach(q);
    q.set_OnEnQueue([&](TBufferQueue*, TBufferNode& node) {
      if (c.producer_fails && node.node_id == 5) {
        if (c.by_exception) throw std::runtime_error("read failed");
        node.node_status = -1;
        return;
      }
      node.data.assign(10, 1);
      node.data_count = 10;
    });
    q.set_OnDeQueue([&](TBufferQueue*, TBufferNode& node) {
      if (!c.producer_fails && node.node_id == 3) {
        if (c.by_exception) throw std::runtime_error("write failed");
        node.node_status = -1;
      }
    });
    q.init();
    q.start();
    ASSERT_TRUE(end.wait());
    EXPECT_EQ(end.status, c.expected);
    EXPECT_EQ(end.stops, 1);
  }
}

// Every handler that raises leaves its message in the log under its name; the
// run still ends once, as failed when a data handler raised.
TEST(BufferQueue, HandlerExceptionsAreLoggedWithTheirMessage) {
  std::mutex m;
  std::vector<std::string> logged;
  const TOsLogSink previous = set_os_log_sink([&](std::string_view text) {
    std::lock_guard<std::mutex> lock(m);
    logged.emplace_back(text);
  });
  TRunEnd end;
  {
    TBufferQueue q;
    set_marks(q, 100, 50, 20);
    auto fail = [](const char* what) { return [what](TBufferQueue*) { throw std::runtime_error(what); }; };
    q.set_OnStart(fail("start broke"));
    q.set_OnStartEnqueue(fail("producer start broke"));
    q.set_OnStopEnqueue(fail("producer stop broke"));
    q.set_OnStartDequeue(fail("consumer start broke"));
    q.set_OnStopDequeue(fail("consumer stop broke"));
    q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
      node.data.assign(10, 1);
      node.data_count = 10;
      if (node.node_id == 2) node.node_status = 1;
    });
    q.set_OnDeQueue([](TBufferQueue*, TBufferNode& node) {
      if (node.node_id == 1) throw Exception("drive gone");
    });
    q.set_OnStop([&](TBufferQueue*, BS s) {
      {
        std::lock_guard<std::mutex> lock(end.m);
        ++end.stops;
        end.status = s;
      }
      end.stopped.SetEvent();
      throw std::runtime_error("stop broke");
    });
    q.init();
    q.start();
    ASSERT_TRUE(end.wait());
  }  // both sides have ended once the queue is gone
  EXPECT_EQ(end.status, BS::bstatus_dequeuing_failed);
  EXPECT_EQ(end.stops, 1);
  set_os_log_sink(previous);
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Buffer queue OnDeQueue handler failed: drive gone",
                        "Buffer queue OnStart handler failed: start broke",
                        "Buffer queue OnStartDequeue handler failed: consumer start broke",
                        "Buffer queue OnStartEnqueue handler failed: producer start broke",
                        "Buffer queue OnStop handler failed: stop broke",
                        "Buffer queue OnStopDequeue handler failed: consumer stop broke",
                        "Buffer queue OnStopEnqueue handler failed: producer stop broke",
                    }));
}

// A consumer that drains the queue and waits for data while the producer is
// still deciding whether to pause must not leave both sides waiting for each
// other. A maximum of 0 (pause after every node) makes that meeting frequent.
TEST(BufferQueue, AProducerNeverPausesOnAQueueTheConsumerHasDrained) {
  for (int run = 0; run < 30; ++run) {
    TBufferQueue q;
    set_marks(q, 0, 0, 0);
    TRunEnd end;
    end.attach(q);
    q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
      node.data_count = 1;
      if (node.node_id == 30) node.node_status = 1;
    });
    std::atomic<int> consumed{0};
    q.set_OnDeQueue([&](TBufferQueue*, TBufferNode&) { ++consumed; });
    q.init();
    q.start();
    ASSERT_TRUE(end.wait()) << "run " << run << " stalled after " << consumed.load() << " nodes";
    EXPECT_EQ(end.status, BS::bstatus_finished_success);
    EXPECT_EQ(consumed.load(), 31);
  }
}

TEST(BufferQueue, InitAndStartRefuseWhatTheyCannotDo) {
  const std::string init_running = "Cannot init buffering while it is already running.";
  const std::string start_refused =
      "Cannot start buffering if it is not initialized or enqueue/dequeue events are not set";
  auto message_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  };

  TBufferQueue q;
  set_marks(q, 100, 50, 20);
  q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
    node.data.assign(1, 1);
    node.data_count = 1;
  });
  // No consumer callback.
  q.init();
  EXPECT_EQ(message_of([&] { q.start(); }), start_refused);

  TEvent gate{true, false};
  q.set_OnDeQueue([&](TBufferQueue*, TBufferNode&) { gate.WaitFor(5000); });
  q.start();
  EXPECT_EQ(message_of([&] { q.init(); }), init_running);
  q.cancel(false);
  gate.SetEvent();
  q.cancel(true);
  // A run that has ended needs init before the next start.
  EXPECT_EQ(message_of([&] { q.start(); }), start_refused);

  // A ready queue that is cancelled is ended at once and refuses to start until init.
  TBufferQueue fresh;
  fresh.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) { node.node_status = 1; });
  fresh.set_OnDeQueue([](TBufferQueue*, TBufferNode&) {});
  EXPECT_TRUE(fresh.cancel(true));
  EXPECT_EQ(message_of([&] { fresh.start(); }), start_refused);
  fresh.init();
  TRunEnd end;
  end.attach(fresh);
  fresh.start();
  ASSERT_TRUE(end.wait());
  EXPECT_EQ(end.status, BS::bstatus_finished_success);
}

TEST(BufferQueue, MarksKeepTheirOrderAndChangeOnlyWhileReady) {
  TBufferQueue q;
  set_marks(q, 1200, 800, 1000);
  q.set_max_buffer_size(500);
  EXPECT_EQ(q.max_buffer_size(), 500);
  EXPECT_EQ(q.min_buffer_size(), 500);
  q.set_min_buffer_size(900);
  EXPECT_EQ(q.min_buffer_size(), 900);
  EXPECT_EQ(q.max_buffer_size(), 900);

  TEvent gate{true, false};
  q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
    node.data.assign(1, 1);
    node.data_count = 1;
  });
  q.set_OnDeQueue([&](TBufferQueue*, TBufferNode&) { gate.WaitFor(5000); });
  q.init();
  q.start();
  q.set_max_buffer_size(10);
  q.set_min_buffer_size(1);
  q.set_dequeue_delay(1);
  EXPECT_EQ(q.max_buffer_size(), 900);
  EXPECT_EQ(q.min_buffer_size(), 900);
  EXPECT_EQ(q.dequeue_delay(), 1000);
  q.cancel(false);
  gate.SetEvent();
  q.cancel(true);
}

// A flushing seek after the producer has ended drops what is queued and starts a new
// producer, whose first node is marked and starts at the seek position.
TEST(BufferQueue, FlushingSeekAfterTheProducerEndedRestartsProduction) {
  TBufferQueue q;
  set_marks(q, 1000, 500, 1);
  TRunEnd end;
  end.attach(q);
  TEvent consumer_gate{true, false};
  TEvent first_taken{true, false};
  std::vector<std::pair<int64_t, bool>> consumed;  // data_index, seek_first
  // One producer runs at a time, so the position needs no lock of its own.
  int64_t next_index = 0;
  q.set_OnEnQueue([&](TBufferQueue*, TBufferNode& node) {
    if (node.seek_first) next_index = node.data_index;
    node.data_index = next_index++;
    node.data.assign(4, 7);
    node.data_count = 4;
    node.node_status = (next_index == 4 || next_index == 102) ? 1 : 0;
  });
  q.set_OnDeQueue([&](TBufferQueue*, TBufferNode& node) {
    consumed.emplace_back(node.data_index, node.seek_first);
    if (consumed.size() == 1) {
      first_taken.SetEvent();
      consumer_gate.WaitFor(5000);
    }
  });
  q.init();
  q.start();
  ASSERT_EQ(first_taken.WaitFor(5000), TWaitResult::wrSignaled);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (q.status() != BS::bstatus_queuing_finished && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(q.status(), BS::bstatus_queuing_finished);
  EXPECT_EQ(q.buffered_size(), 12);  // nodes 1 to 3 wait behind the consumer

  q.seek(100, true);
  consumer_gate.SetEvent();
  ASSERT_TRUE(end.wait());
  EXPECT_EQ(end.status, BS::bstatus_finished_success);
  const std::vector<std::pair<int64_t, bool>> expected = {{0, false}, {100, true}, {101, false}};
  EXPECT_EQ(consumed, expected);
  EXPECT_EQ(q.buffered_size(), 0);
}

TEST(BufferQueue, SeekBeforeInitIsTakenByTheNextRun) {
  TBufferQueue q;
  set_marks(q, 100, 50, 20);
  TRunEnd end;
  end.attach(q);
  q.seek(50, false);
  std::vector<std::pair<int64_t, bool>> filled;  // producer thread only, read after the end
  q.set_OnEnQueue([&](TBufferQueue*, TBufferNode& node) {
    filled.emplace_back(node.data_index, node.seek_first);
    node.data_index += 1;
    node.data.assign(1, 1);
    node.data_count = 1;
    node.node_status = node.node_id == 1 ? 1 : 0;
  });
  q.set_OnDeQueue([](TBufferQueue*, TBufferNode&) {});
  q.init();
  EXPECT_FALSE(q.buffering());
  q.start();
  ASSERT_TRUE(end.wait());
  const std::vector<std::pair<int64_t, bool>> expected = {{50, true}, {51, false}};
  EXPECT_EQ(filled, expected);
}

TEST(BufferQueue, DestroyingARunningQueueWaitsForBothSides) {
  std::atomic<int> stops{0};
  std::atomic<bool> consumed{false};
  {
    TBufferQueue q;
    set_marks(q, 100, 50, 20);
    q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
      node.data.assign(10, 1);
      node.data_count = 10;
    });
    q.set_OnDeQueue([&](TBufferQueue*, TBufferNode&) { consumed = true; });
    q.set_OnStopEnqueue([&](TBufferQueue*) { ++stops; });
    q.set_OnStopDequeue([&](TBufferQueue*) { ++stops; });
    q.init();
    q.start();
    // Both sides must be running (on a loaded machine a fixed sleep is not enough).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!consumed && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(consumed);
  }
  EXPECT_EQ(stops.load(), 2);
}

// Destroyed right after start, the producer thread often first looks at the queue
// after the cancel: the run must still end (it once waited for ever), once.
TEST(BufferQueue, DestroyingRightAfterStartEndsTheRunOnce) {
  std::atomic<bool> finished{false};
  std::thread rounds([&] {
    for (int round = 0; round < 300; ++round) {
      std::atomic<int> ends{0};
      {
        TBufferQueue q;
        set_marks(q, 100, 50, 20);
        q.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
          node.data.assign(10, 1);
          node.data_count = 10;
        });
        q.set_OnDeQueue([](TBufferQueue*, TBufferNode&) {});
        q.set_OnStop([&](TBufferQueue*, TBufferingStatus) { ++ends; });
        q.init();
        q.start();
      }
      EXPECT_EQ(ends.load(), 1) << "round " << round;
    }
    finished = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!finished) {
    ADD_FAILURE() << "destroying a queue right after its start waits for ever";
    std::_Exit(1);  // the rounds thread cannot be joined
  }
  rounds.join();
  EXPECT_TRUE(join_workers(std::chrono::seconds(10)));  // the last round's sides have ended
}

}  // namespace
}  // namespace qel
