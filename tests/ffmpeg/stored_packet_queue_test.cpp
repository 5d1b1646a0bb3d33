// Stored packets and the stored-packet queue, the queue also shared by a
// producer, a consumer and a dropper at once (the TSan run takes
// "StoredPacket*").
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg_test_media.h"
#include "os/U_ThreadUtils.h"

namespace qel {
namespace {

using test::new_packet;
using test::TPacketPtr;

// ---------------------------------------------------------------------------
// Stored packets and the queue

TEST(StoredPacket, SharesThePayloadAndHandsItOver) {
  TPacketPtr src;
  src.p = new_packet(1, 100, 90, 40, true, 64);
  auto stored = std::make_shared<TStored_AVPacket>(src.p);
  EXPECT_EQ(stored->av_pkt()->data, src.p->data) << "a reference, not a copy";
  EXPECT_EQ(stored->av_pkt()->pts, 100);
  EXPECT_EQ(stored->guid(), "");

  AVPacket* copy = nullptr;
  EXPECT_GE(stored->copy(copy), 0);
  EXPECT_EQ(copy->data, src.p->data);
  av_packet_free(&copy);

  AVPacket* out = nullptr;
  stored->abandon_packet(out);
  ASSERT_NE(out, nullptr) << "a missing target is allocated";
  EXPECT_EQ(out->pts, 100);
  EXPECT_EQ(out->size, 64);
  EXPECT_EQ(stored->av_pkt()->data, nullptr) << "the stored packet is left blank";
  EXPECT_EQ(stored->av_pkt()->size, 0);
  av_packet_free(&out);

  TStored_AVPacket timing(5, 4, 2, AV_PKT_FLAG_KEY, 7);
  EXPECT_EQ(timing.av_pkt()->data, nullptr);
  EXPECT_EQ(timing.av_pkt()->stream_index, 2);
  EXPECT_EQ(timing.av_pkt()->duration, 7);
  timing.set_duration(-3);
  EXPECT_EQ(timing.av_pkt()->duration, -3) << "widened with its sign";
}

IStored_AVpacketPtr stored_with_pts(int64_t pts) {
  return std::make_shared<TStored_AVPacket>(pts, pts, 0, 0, 1);
}

std::vector<int64_t> queue_pts(TStoredPacketQueue& q) {
  std::vector<int64_t> out;
  q.Scan([&](IStored_AVpacketPtr& item, bool&) { out.push_back(item->av_pkt()->pts); });
  return out;
}

TEST(StoredPacketQueue, ScanDropKeepsTheTailRight) {
  TStoredPacketQueue q;
  for (int64_t k = 1; k <= 4; ++k) q.Enqueue(stored_with_pts(k));
  EXPECT_EQ(q.Scan_drop([](IStored_AVpacketPtr& item, bool& drop) { drop = item->av_pkt()->pts == 4; }), 1);
  q.Enqueue(stored_with_pts(5));
  EXPECT_EQ(queue_pts(q), (std::vector<int64_t>{1, 2, 3, 5}));
  EXPECT_EQ(q.Scan([](IStored_AVpacketPtr& item, bool& stop) { stop = item->av_pkt()->pts == 2; }), 2);

  EXPECT_EQ(q.Scan_drop([](IStored_AVpacketPtr&, bool& drop) { drop = true; }), 4);
  EXPECT_TRUE(q.empty());
  IStored_AVpacketPtr none;
  EXPECT_FALSE(q.Peek(none));
  EXPECT_FALSE(q.Dequeue(none));
  q.Enqueue(stored_with_pts(6));
  EXPECT_EQ(queue_pts(q), (std::vector<int64_t>{6}));
}

// A producer, a consumer and a dropper on one queue at once (run under TSan).
TEST(StoredPacketQueue, ProducerConsumerAndDropperShareIt) {
  TStoredPacketQueue q;
  constexpr int kItems = 4000;
  std::atomic<int> taken{0}, dropped{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int k = 0; k < kItems; ++k) q.Enqueue(stored_with_pts(k));
    done = true;
  });
  std::thread consumer([&] {
    IStored_AVpacketPtr item;
    int64_t last = -1;
    while (!done || !q.empty()) {
      if (q.Dequeue(item)) {
        EXPECT_GT(item->av_pkt()->pts, last) << "first in, first out";
        last = item->av_pkt()->pts;
        ++taken;
      }
    }
  });
  std::thread dropper([&] {
    while (!done) dropped += q.Scan_drop([](IStored_AVpacketPtr& item, bool& drop) { drop = item->av_pkt()->pts % 7 == 0; });
  });
  producer.join();
  dropper.join();
  consumer.join();
  IStored_AVpacketPtr rest;
  while (q.Dequeue(rest)) ++taken;
  EXPECT_EQ(taken + dropped, kItems);
  EXPECT_EQ(q.Getcount(), 0);
}

}  // namespace
}  // namespace qel
