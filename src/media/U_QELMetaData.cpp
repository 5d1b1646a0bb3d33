#include "media/U_QELMetaData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <pugixml.hpp>

#include "media/U_XmpData.h"

namespace qel {

namespace {

// The name of the extended attribute that holds the summary XML.
constexpr const char* kSummaryAttribute = "user.qel.summary";
// The namespace of the "Interest" attribute, for writing and reading alike.
constexpr const char* kInterestNs = "QELMetadata";
constexpr const char* kSummaryElement = "QelSummary";

int32_t parse_int_field(std::string_view text) {
  int32_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return 0;
  return v;
}

std::string float_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

double parse_float(std::string_view text) {
  double v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return 0;
  return v;
}

// Splits as a delimited text with "|" as delimiter: blanks (and control
// characters) also end a field, and blanks around a "|" make no extra field.
std::vector<std::string> split_delimited(std::string_view text) {
  std::vector<std::string> fields;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  };
  skip_blanks();
  if (i >= text.size()) return fields;
  for (;;) {
    const size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != '|') ++i;
    fields.emplace_back(text.substr(start, i - start));
    skip_blanks();
    if (i >= text.size()) break;
    if (text[i] == '|') {
      ++i;
      skip_blanks();
      if (i >= text.size()) {
        fields.emplace_back();
        break;
      }
    }
  }
  return fields;
}

std::string gps_text(const std::array<double, 3>& v) {
  return float_text(v[0]) + "|" + float_text(v[1]) + "|" + float_text(v[2]);
}

void gps_from_text(std::array<double, 3>& v, const std::string& text) {
  const auto fields = split_delimited(text);
  if (fields.size() != 3) return;
  for (size_t i = 0; i < 3; ++i) v[i] = parse_float(fields[i]);
}

}  // namespace

int32_t rating_stars_to_percent(int32_t stars) {
  switch (stars) {
    case -1: return -1;
    case 1: return 1;
    case 2: return 25;
    case 3: return 50;
    case 4: return 75;
    case 5: return 99;
    default: return 0;
  }
}

int32_t rating_percent_to_stars(int32_t percent) {
  if (percent == -1) return -1;
  if (percent >= 1 && percent <= 24) return 1;
  if (percent >= 25 && percent <= 49) return 2;
  if (percent >= 50 && percent <= 74) return 3;
  if (percent >= 75 && percent <= 89) return 4;
  if (percent == 99) return 5;
  return 0;
}

TDateTime parse_exif_date_time(std::string_view text) {
  // Year, month and day end at ":" (the day at a blank), hour and minute at
  // ":", the second runs to the end.
  const char ends[5] = {':', ':', ' ', ':', ':'};
  int32_t f[6] = {};
  size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    const size_t stop = text.find(ends[i], pos);
    const size_t end = stop == std::string_view::npos ? text.size() : stop;
    f[i] = parse_int_field(text.substr(std::min(pos, text.size()), end - std::min(pos, text.size())));
    pos = stop == std::string_view::npos ? text.size() : stop + 1;
  }
  f[5] = parse_int_field(text.substr(std::min(pos, text.size())));
  TDateTime d = 0;
  TDateTime t = 0;
  if (!TryEncodeDate(f[0], f[1], f[2], d) || !TryEncodeTime(f[3], f[4], f[5], 0, t)) return 0;
  return d >= 0 ? d + t : d - t;
}

// ---------------------------------------------------------------------------

int64_t TExifTag::AsInteger() const {
  if (const auto* v = std::get_if<int64_t>(&Value)) return *v;
  return 0;
}

std::string TExifTag::AsText() const {
  if (const auto* v = std::get_if<std::string>(&Value)) return *v;
  if (const auto* b = std::get_if<TDynByteArray>(&Value)) {
    std::string s(b->begin(), b->end());
    return s.substr(0, s.find('\0'));
  }
  return {};
}

double TExifTag::Ratio(size_t pair_index) const {
  const auto* r = std::get_if<TRational>(&Value);
  if (!r || r->size() < 2 * pair_index + 2) return 0;
  const int64_t den = (*r)[2 * pair_index + 1];
  if (den == 0) return 0;
  return static_cast<double>((*r)[2 * pair_index]) / static_cast<double>(den);
}

void TExifTag::Assign(const TExifTag& source) {
  TagId = source.TagId;
  TagType = source.TagType;
  Length = source.Length;
  Value = source.Value;
}

void TExifTag::Remove() {
  if (list_) list_->Remove(this);
}

TExifTag& TExifList::Add() {
  items_.push_back(std::make_unique<TExifTag>());
  items_.back()->list_ = this;
  return *items_.back();
}

TExifTag* TExifList::GetTagById(int32_t id) {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->TagId == id) return it->get();
  return nullptr;
}

void TExifList::Remove(TExifTag* tag) {
  auto it = std::find_if(items_.begin(), items_.end(), [tag](const auto& p) { return p.get() == tag; });
  if (it != items_.end()) items_.erase(it);
}

void TExifList::Assign(const TExifList& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& t : source.items_) Add().Assign(*t);
}

// ---------------------------------------------------------------------------

void TExifData::SetGpsLatitudeRef(const std::string& value) {
  FGpsLatitudeRef = value;
  if (FOwner) FOwner->FGpsModified = true;
}

void TExifData::SetGpsLongitudeRef(const std::string& value) {
  FGpsLongitudeRef = value;
  if (FOwner) FOwner->FGpsModified = true;
}

std::string TExifData::GpsLatitudeStr() const { return gps_text(GpsLatitude); }
std::string TExifData::GpsLongitudeStr() const { return gps_text(GpsLongitude); }

void TExifData::SetGpsLatitudeStr(const std::string& text) {
  gps_from_text(GpsLatitude, text);
  if (FOwner) FOwner->FGpsModified = true;
}

void TExifData::SetGpsLongitudeStr(const std::string& text) {
  gps_from_text(GpsLongitude, text);
  if (FOwner) FOwner->FGpsModified = true;
}

void TExifData::Reset() {
  TQELMetaData* owner = FOwner;
  *this = TExifData(owner);
  SetGpsLatitudeRef({});
  SetGpsLongitudeRef({});
}

void TExifData::Assign(const TExifData& source) {
  TQELMetaData* owner = FOwner;
  *this = source;
  FOwner = owner;
  SetGpsLatitudeRef(source.FGpsLatitudeRef);
  SetGpsLongitudeRef(source.FGpsLongitudeRef);
}

// ---------------------------------------------------------------------------

TQELMetaData::TQELMetaData()
    : FExifData(this),
      FStreamName(kSummaryAttribute),
      FXmpData(std::make_unique<TXmpData>(this)),
      FIptcData(std::make_unique<TIptcData>(this)),
      FIccProfile(std::make_unique<TIccProfile>(this)) {
  ResetValues();
}

TQELMetaData::~TQELMetaData() = default;

void TQELMetaData::ResetValues() {
  Interest = 0;
  FStreamName = kSummaryAttribute;
  HasEXIF = false;
  FExifData.Reset();
  Comment.clear();
  ExifList.Clear();
  FXmpData->Clear();
  FIptcData->Clear();
  FIccProfile->Clear();
  FSystemData = TSystemData();
  MetaDataType = TMetaDataType();
}

void TQELMetaData::Assign(const TQELMetaData& source) {
  if (&source == this) return;
  FSystemData = source.FSystemData;
  FImageData = source.FImageData;
  Interest = source.Interest;
  FStreamName = source.FStreamName;
  Comment = source.Comment;
  HasEXIF = source.HasEXIF;
  FExifData.Assign(source.FExifData);
  ExifList.Assign(source.ExifList);
  FXmpData->Assign(*source.FXmpData);
  FIptcData->Assign(*source.FIptcData);
  FIccProfile->Assign(*source.FIccProfile);
  MetaDataType = source.MetaDataType;
}

void TQELMetaData::FillExifData(const TExifTag& tag) {
  TExifData& e = FExifData;
  const auto integer = [&] { return static_cast<int32_t>(tag.AsInteger()); };
  switch (tag.TagId) {
    case 1: e.SetGpsLatitudeRef(tag.AsText()); break;
    case 3: e.SetGpsLongitudeRef(tag.AsText()); break;
    case 2:
    case 4: {
      auto& target = tag.TagId == 2 ? e.GpsLatitude : e.GpsLongitude;
      if (tag.TagType == TExifTagType::ettRational && tag.Length >= 8) {
        const size_t pairs = std::min<size_t>(3, static_cast<size_t>(tag.Length / 8));
        for (size_t i = 0; i < pairs; ++i) target[i] = tag.Ratio(i);
      }
      break;
    }
    case 256: e.ImageWidth = integer(); break;
    case 257: e.ImageHeight = integer(); break;
    case 270: e.Description = tag.AsText(); break;
    case 272: e.CameraModel = tag.AsText(); break;
    case 274:
      e.Orientation = integer();
      e.OrgOrientation = e.Orientation;
      break;
    case 282: e.DpiX = static_cast<float>(tag.Ratio()); break;
    case 283: e.DpiY = static_cast<float>(tag.Ratio()); break;
    case 305: e.Software = tag.AsText(); break;
    case 306: e.Date = parse_exif_date_time(tag.AsText()); break;
    case 315: e.Artist = tag.AsText(); break;
    case 18246: e.Rating = integer(); break;
    case 18249: e.MsRating = integer(); break;
    case 33432: e.Copyright = tag.AsText(); break;
    case 33434: e.ExposureTime = tag.Ratio(); break;
    case 33437: e.FNumber = tag.Ratio(); break;
    case 34850: e.ExposureProgram = integer(); break;
    case 34855: e.IsoSpeed = integer(); break;
    case 36867: e.DateOriginal = parse_exif_date_time(tag.AsText()); break;
    case 36868: e.DateDigitized = parse_exif_date_time(tag.AsText()); break;
    case 37377: e.ShutterSpeed = tag.Ratio(); break;
    case 37378: e.Aperture = tag.Ratio(); break;
    case 37382: e.SubjectDistance = tag.Ratio(); break;
    case 37385: e.Flash = (tag.AsInteger() & 1) != 0; break;
    case 37386: e.FocalLength = tag.Ratio(); break;
    case 40961: e.ColorSpace = integer(); break;
    case 41987: e.WhiteBalance = integer() == 1 ? "Manual" : "Auto"; break;
    case 41990:
      switch (integer()) {
        case 1: e.SceneCapture = "Landscape"; break;
        case 2: e.SceneCapture = "Portrait"; break;
        case 3: e.SceneCapture = "Night Scene"; break;
        default: e.SceneCapture = "Standard";
      }
      break;
    case 41993:
      e.Saturation = integer() == 1 ? "Low" : integer() == 2 ? "High" : "Normal";
      break;
    case 41994:
      e.Sharpness = integer() == 1 ? "Soft" : integer() == 2 ? "Hard" : "Normal";
      break;
    case 41996:
      switch (integer()) {
        case 1: e.SubjectDistanceRange = "Macro"; break;
        case 2: e.SubjectDistanceRange = "Close"; break;
        case 3: e.SubjectDistanceRange = "Distant"; break;
        default: e.SubjectDistanceRange = "Unknown";
      }
      break;
    default: break;
  }
  FGpsModified = false;
}

void TQELMetaData::WriteToStream(TStream& stream) const {
  pugi::xml_document doc;
  auto root = doc.append_child(kSummaryElement);
  root.append_attribute("xmlns:qel") = kInterestNs;
  root.append_attribute("qel:Interest") = Interest;
  struct Writer : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  } writer;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.WriteBuffer(writer.text.data(), static_cast<int64_t>(writer.text.size()));
}

bool TQELMetaData::ReadFromStream(TStream& stream) {
  const int64_t size = stream.GetSize() - stream.GetPosition();
  if (size < 0 || size > (1 << 20)) return false;
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) stream.ReadBuffer(text.data(), size);
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  const pugi::xml_node root = doc.document_element();
  // The attribute counts only under a prefix bound to our namespace on the
  // document element.
  int32_t interest = 0;
  for (const pugi::xml_attribute a : root.attributes()) {
    const std::string_view name = a.name();
    if (!name.starts_with("xmlns:") || std::strcmp(a.value(), kInterestNs) != 0) continue;
    const std::string qualified = std::string(name.substr(6)) + ":Interest";
    if (const pugi::xml_attribute v = root.attribute(qualified.c_str())) {
      interest = v.as_int(0);
      break;
    }
  }
  Interest = interest;
  return true;
}

int32_t TQELMetaData::Rating() const {
  int32_t r = 0;
  if (FXmpData->HasXmp()) {
    if (FXmpData->XmpRating() > 0) r = FXmpData->XmpRating();
    r = std::max(r, rating_percent_to_stars(FXmpData->MSPhotoRating()));
  }
  if (HasEXIF) {
    r = std::max(r, FExifData.Rating);
    r = std::max(r, rating_percent_to_stars(FExifData.MsRating));
  }
  return std::max(Interest, r);
}

void TQELMetaData::SetRating(int32_t value) {
  if (value == Interest) return;
  Interest = value;
  FExifData.Rating = value;
  FXmpData->SetXmpRating(value);
  const int32_t percent = rating_stars_to_percent(value);
  FExifData.MsRating = percent;
  FXmpData->SetMSPhotoRating(percent);
}

}  // namespace qel
