// The attribute block that follows an elementary stream's coding-type byte in
// a playlist's STN table (4 bytes) and in a clip-information file's program
// info (20 bytes): one class per kind of stream (video, audio, presentation
// graphics, interactive graphics, text subtitles, and raw bytes for kinds the
// model does not interpret), the factory that picks the class for a stream
// tag, and the text dumps.
//
// The block in the files is: a length byte, the coding-type byte, then the
// attributes; the length counts the coding-type byte and the attributes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

class TStreamAttributeType {
 public:
  TStreamAttributeType() = default;
  virtual ~TStreamAttributeType() = default;
  TStreamAttributeType(const TStreamAttributeType&) = delete;
  TStreamAttributeType& operator=(const TStreamAttributeType&) = delete;

  // Reads the attributes behind the coding-type byte in the layout of the file
  // family (clip information for sftClipInf and sftBckClipInf, playlist
  // otherwise). block_length is the block's length byte. A stream that ends
  // inside the block raises EReadError.
  virtual EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) = 0;
  // Writes the attributes; EWriteError when the stream takes fewer bytes.
  virtual EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const = 0;
  // The length byte that goes before the coding-type byte of what write puts.
  virtual uint8_t DataLength(EHdStructureFileType file_kind) const;
  virtual void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const = 0;
  // Copies the raw bytes, and the fields and the bytes as read when source is
  // of the same class.
  virtual void Assign(const TStreamAttributeType& source);

  // The raw bytes of an attribute the model does not interpret.
  THDByteCollection& Blob() { return FBlob; }
  const THDByteCollection& Blob() const { return FBlob; }

 protected:
  static bool is_clip_info_family(EHdStructureFileType file_kind);
  // The attribute bytes of a known class: 4 in playlists, 20 in clip information.
  static int attribute_size(EHdStructureFileType file_kind) { return is_clip_info_family(file_kind) ? 20 : 4; }

  // Reads the attribute bytes of a known class and keeps them.
  const std::vector<uint8_t>& read_layout(TStream& source, EHdStructureFileType file_kind, std::string_view field);
  // The bytes a writer starts from: those last read in this layout, else
  // zeros. The writer puts its fields over them, so bits the model does not
  // interpret (the dynamic range and colour space of HEVC video, reserved
  // bits) go back as they came.
  std::vector<uint8_t> layout_to_write(EHdStructureFileType file_kind) const;

  THDByteCollection FBlob;
  std::vector<uint8_t> FLayoutBytes;
};

using TStreamAttributePtr = std::unique_ptr<TStreamAttributeType>;

class TStreamAttributeVideo : public TStreamAttributeType {
 public:
  static bool CanHandle(ETsStreamTag tag);

  EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) override;
  EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const override;
  void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const override;
  void Assign(const TStreamAttributeType& source) override;

  // A rank of the video format (1080p highest); 255 for unknown formats.
  uint8_t VideoQuality() const;
  std::string VideoFormatToString() const { return video_format_to_str(VideoFormat); }
  std::string FrameRateToString() const { return frame_rate_to_str(FrameRate); }
  std::string AspectRatioToString() const { return aspect_ratio_to_str(AspectRatio); }
  std::string CCFlagToString() const { return std::to_string(CCFlag); }

  uint8_t VideoFormat = 0;
  uint8_t FrameRate = 0;
  uint8_t AspectRatio = 0;
  uint8_t CCFlag = 0;  // bits 3..1 of the aspect byte; only bit 1 is used
};

class TStreamAttributeAudio : public TStreamAttributeType {
 public:
  static bool CanHandle(ETsStreamTag tag);

  EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) override;
  EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const override;
  void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const override;
  void Assign(const TStreamAttributeType& source) override;

  std::string AudioPresentationTypeToString() const { return audio_presentation_type_to_str(AudioPresentationType); }
  std::string SamplingFrequencyToString() const { return sampling_frequency_to_str(SamplingFrequency); }

  uint8_t AudioPresentationType = 0;
  uint8_t SamplingFrequency = 0;
  std::string AudioLanguageCode;  // three characters in the files
};

// Presentation graphics.
class TStreamAttributeOverlayBitmap : public TStreamAttributeType {
 public:
  static bool CanHandle(ETsStreamTag tag);

  EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) override;
  EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const override;
  void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const override;
  void Assign(const TStreamAttributeType& source) override;

  std::string OBLanguageCode;
};

// Interactive graphics.
class TStreamAttributeMenu : public TStreamAttributeType {
 public:
  static bool CanHandle(ETsStreamTag tag);

  EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) override;
  EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const override;
  void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const override;
  void Assign(const TStreamAttributeType& source) override;

  std::string MBLanguageCode;
};

class TStreamAttributeTextSub : public TStreamAttributeType {
 public:
  static bool CanHandle(ETsStreamTag tag);

  EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) override;
  EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const override;
  void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const override;
  void Assign(const TStreamAttributeType& source) override;

  uint8_t UnKn = 1;  // character code of the subtitles
  std::string TSLanguageCode;
};

// A stream kind the model does not interpret: the block's bytes are kept in
// Blob as they were read and written back unchanged.
class TStreamAttributeUK : public TStreamAttributeType {
 public:
  static bool CanHandle(ETsStreamTag tag);

  // Keeps the bytes the length byte announces (block_length - 1).
  EHdErrors read(TStream& source, EHdStructureFileType file_kind, uint8_t block_length) override;
  EHdErrors write(TStream& destination, EHdStructureFileType file_kind) const override;
  uint8_t DataLength(EHdStructureFileType file_kind) const override;
  void ToStringList(TStringList& lines, EHdStructureFileType file_kind) const override;
};

// Creates the attribute class for a stream tag: the first registered class
// that can handle it (menu, overlay bitmap, text subtitles, audio, video),
// else TStreamAttributeUK.
struct TStreamAttributeFactory {
  static bool CreateStreamAttribute(TStreamAttributePtr& attribute, ETsStreamTag tag);
  static EHdErrors Read(TStreamAttributePtr& attribute, TStream& source, ETsStreamTag tag,
                        EHdStructureFileType file_kind, uint8_t block_length);
  static EHdErrors Write(const TStreamAttributeType& attribute, TStream& destination, EHdStructureFileType file_kind);
  static void Copy(const TStreamAttributeType& source, ETsStreamTag tag, TStreamAttributePtr& attribute);
};

}  // namespace qel
