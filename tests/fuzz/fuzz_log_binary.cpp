// Feeds arbitrary bytes to the binary log reader (a user may open any file as
// a log). Every input must end in a tree or a refusal: never a crash, a hang,
// undefined behaviour or a huge allocation.
//
// An input that starts with the log's magic is read as a file. Any other input
// is a list of payloads, each framed here as a record with valid checksums
// (one selector byte for the class, two bytes of length, the payload), so the
// fuzzer reaches the payload readers behind the checksums.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <exception>

#include "fuzz_log_loaders.inc"
#include "log/log_binrecord.h"
#include "log/log_group_persistence.h"

using namespace qel;

namespace {

void frame_records(const uint8_t* data, size_t size, TMemoryStream& file) {
  const uint32_t tags[] = {log_tag_root(),     log_tag_group(),   log_tag_event(),
                           log_tag_category(), log_tag_context(), log_tag_text_entry()};
  log_bin_write_magic(file);
  size_t at = 0;
  while (at + 3 <= size) {
    const uint32_t tag = tags[data[at] % std::size(tags)];
    const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    at += 3;
    TMemoryStream payload;
    if (length > 0) payload.WriteBuffer(data + at, static_cast<int64_t>(length));
    payload.SetPosition(0);
    TBinLogHeader header = TBinLogHeader::Prepare(tag);
    log_bin_write_record(header, file, payload);
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size >= log_bin_magic.size() && std::equal(log_bin_magic.begin(), log_bin_magic.end(), data)) {
    s.WriteBuffer(data, static_cast<int64_t>(size));
  } else {
    frame_records(data, size, s);
  }
  s.SetPosition(0);
  ILogRootRef root;
  try {
    if (load_binary_log(s, root)) {
      fuzz::exercise_tree(root);
      root->clear();
    }
  } catch (const std::exception&) {
    if (root) root->clear();
  }
  return 0;
}
