// Helpers the log classes share for their stored forms: vints in either rule,
// tolerant reads of JSON values (a missing or mistyped key reads as 0 or
// empty), the framing of one object as a binary record, and arithmetic on tick
// counts read from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "log/log_binrecord.h"
#include "log/log_interfaces.h"

namespace qel {

// Unsigned rule (one byte holds 0..126) and signed rule (-64..63).
void log_write_uvint(TStream& s, uint64_t value);
void log_write_svint(TStream& s, int64_t value);
// Raise EReadError when the stream ends inside the vint.
uint64_t log_read_uvint(TStream& s);
int64_t log_read_svint(TStream& s);

// Tick counts read from a file may lie anywhere: their sums and differences
// saturate at the ends of the range instead of overflowing.
int64_t log_ticks_sum(int64_t a, int64_t b);
int64_t log_ticks_difference(int64_t a, int64_t b);

const TLogJson* json_find(const TLogJson& o, std::string_view key);
int64_t json_int(const TLogJson& v);
int64_t json_int(const TLogJson& o, std::string_view key);
double json_double(const TLogJson& v);
double json_double(const TLogJson& o, std::string_view key);
bool json_bool(const TLogJson& v);
std::string json_string(const TLogJson& v);
std::string json_string(const TLogJson& o, std::string_view key);

// With write_header, writes the payload into memory and frames it as one
// record of the tag; a failed write raises ELogEngineException
// "<class_name>.save_to_stream failed" carrying object. Without, the bare
// payload goes straight to s.
void log_save_framed(TStream& s, bool write_header, uint32_t tag, std::string_view class_name,
                     const IInterfacePtr& object, const std::function<void(TStream&)>& save_inner);

}  // namespace qel
