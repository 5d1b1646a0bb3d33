// A stand-in for a media cluster in tests of the parts that only hand it
// something or read its key: every operation does nothing and answers false,
// empty or none; tests override what they watch.
#pragma once

#include <cstdint>
#include <string>

#include "media/mm_interfaces.h"

namespace qel::test {

class TFakeMMCluster : public IMMCluster {
 public:
  bool insert_packet(const IStored_AVpacketPtr&) override { return false; }
  std::string Hash() override { return {}; }
  IMMSingletonPtr first_MM_Singleton() override { return nullptr; }
  void set_allow_progress(bool) override {}
  int32_t AddFileFromUri(const std::string&, int32_t, double) override { return -1; }
  bool open(bool) override { return false; }
  bool close(bool) override { return true; }
  void set_abandoner(const IAbandonPtr&) override {}
  bool getThumbAt(TQelPictureBase&, double, double) override { return false; }
};

}  // namespace qel::test
