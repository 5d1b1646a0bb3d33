#include "log/log_helpers.h"

#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/utils_bytes.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

// Reads one vint's bytes into buffer; returns its length.
int read_vint_bytes(TStream& s, uint8_t buffer[kVintMaxBytes]) {
  const int64_t start = s.GetPosition();
  if (s.Read(buffer, 1) != 1) throw EReadError("Read error at offset " + std::to_string(start) + ".");
  const int length = vint_length(buffer);
  if (length > 1) {
    const int64_t got = s.Read(buffer + 1, length - 1);
    if (got != length - 1) {
      throw EReadError("Read error at offset " + std::to_string(start) + ". Expected size " +
                       std::to_string(length) + ", got " + std::to_string(1 + std::max<int64_t>(got, 0)));
    }
  }
  return length;
}

}  // namespace

void log_write_uvint(TStream& s, uint64_t value) {
  uint8_t buffer[kVintMaxBytes];
  const int n = vint_encode(static_cast<int64_t>(value), buffer);
  if (n == 0) throw EWriteError("Value too large for a variable-length integer");
  TStreamHelper::write_buffer(s, buffer, n);
}

void log_write_svint(TStream& s, int64_t value) {
  uint8_t buffer[kVintMaxBytes];
  const int n = svint_encode(value, buffer);
  if (n == 0) throw EWriteError("Value too large for a variable-length integer");
  TStreamHelper::write_buffer(s, buffer, n);
}

uint64_t log_read_uvint(TStream& s) {
  uint8_t buffer[kVintMaxBytes];
  read_vint_bytes(s, buffer);
  int length = 0;
  return vint_decode(buffer, length);
}

int64_t log_read_svint(TStream& s) {
  uint8_t buffer[kVintMaxBytes];
  read_vint_bytes(s, buffer);
  int length = 0;
  return svint_decode(buffer, length);
}

int64_t log_ticks_sum(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t log_ticks_difference(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

const TLogJson* json_find(const TLogJson& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

int64_t json_int(const TLogJson& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
    return 0;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return 0;
}

int64_t json_int(const TLogJson& o, std::string_view key) {
  const TLogJson* v = json_find(o, key);
  return v ? json_int(*v) : 0;
}

double json_double(const TLogJson& v) { return v.is_number() ? v.get<double>() : 0.0; }

double json_double(const TLogJson& o, std::string_view key) {
  const TLogJson* v = json_find(o, key);
  return v ? json_double(*v) : 0.0;
}

bool json_bool(const TLogJson& v) {
  if (v.is_boolean()) return v.get<bool>();
  return json_int(v) != 0;
}

std::string json_string(const TLogJson& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string json_string(const TLogJson& o, std::string_view key) {
  const TLogJson* v = json_find(o, key);
  return v ? json_string(*v) : std::string();
}

void log_save_framed(TStream& s, bool write_header, uint32_t tag, std::string_view class_name,
                     const IInterfacePtr& object, const std::function<void(TStream&)>& save_inner) {
  if (!write_header) {
    save_inner(s);
    return;
  }
  TMemoryStream payload;
  save_inner(payload);
  payload.SetSize(payload.GetPosition());
  payload.SetPosition(0);
  TBinLogHeader header = TBinLogHeader::Prepare(tag);
  if (!log_bin_write_record(header, s, payload)) {
    throw ELogEngineException(object, std::string(class_name) + ".save_to_stream failed");
  }
}

}  // namespace qel
