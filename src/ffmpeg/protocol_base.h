// Input protocols: how a source named by a control string (a plain path,
// "file://...", "dvd://...", "bluray://...") is presented to FFmpeg. The
// process-wide pool holds one static description per protocol; asked for a
// control string it makes the manager of the first protocol that takes it, and
// falls back to a plain file found on the search folders. A manager knows the
// input format to use, the byte streams to read, the options to pass, the
// files the source covers and whether they are still as they were.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_classes.h"
#include "core/rtl_enum_set.h"
#include "core/rtl_interface.h"
#include "core/rtl_stream.h"
#include "os/iostream_classes.h"

namespace qel {

// The kind of byte stream a caller asks a manager for.
enum protocol_stream_type : uint8_t { probe_stream = 0, header_stream = 1, data_stream = 2 };
using protocol_stream_types = TEnumSet<protocol_stream_type, uint8_t>;

struct Tprotocol;
using PProtocol = const Tprotocol*;

class Iprotocol_manager;
using Iprotocol_managerPtr = std::shared_ptr<Iprotocol_manager>;

// What the pool needs of a manager class before any instance exists: whether
// it takes a control string, and its constructor. One static instance per
// class, so its address is the class's identity.
struct Tprotocol_managerclass_info {
  bool (*Support)(const Tprotocol& a_protocol, std::string_view a_control);
  Iprotocol_managerPtr (*Create)(PProtocol a_protocol, std::string_view a_control);
};
using Tprotocol_managerclass = const Tprotocol_managerclass_info*;

// The class reference of a manager class T (static Support, constructor
// T(PProtocol, std::string_view)).
template <typename T>
Tprotocol_managerclass protocol_manager_class() {
  static const Tprotocol_managerclass_info info{
      &T::Support, [](PProtocol p, std::string_view c) -> Iprotocol_managerPtr { return std::make_shared<T>(p, c); }};
  return &info;
}

// The static description of one protocol. Descriptions are constants that
// live as long as the program; the pool keeps pointers to them.
struct Tprotocol {
  std::string name;            // short protocol name ("file")
  std::string description;     // for people
  std::string io_format;       // FFmpeg input format reading its streams; empty: FFmpeg probes
  std::string control_header;  // scheme prefix of its control strings ("file://")
  bool (*static_init)() = nullptr;  // run once at registration, when set
  Tprotocol_managerclass manager = nullptr;

  // False without a header; else whether the trimmed control starts with the
  // header, ASCII case ignored.
  bool have_control_header(std::string_view control) const;
  // The trimmed control without the header in front (when it is there).
  std::string strip_control_header(std::string_view control) const;
};

// A source as FFmpeg will read it.
class Iprotocol_manager : public virtual IInterface {
 public:
  virtual std::string input_format() const = 0;
  virtual std::string protocol_name() const = 0;
  virtual bool is_streamed() const = 0;
  // The last failure found by is_available or by preparing a structure.
  virtual std::string last_error() const = 0;
  virtual std::string display_name() const = 0;
  virtual std::string main_name() const = 0;
  virtual std::string control() const = 0;
  // No protocol implements it: raises EAbstractError.
  virtual int64_t data_size(protocol_stream_types req_types) = 0;
  // A new read stream the caller owns, or null.
  virtual std::unique_ptr<TStream> build_stream(protocol_stream_type req_type, bool aCached) = 0;
  // Adds the manager's options for FFmpeg (in-house demuxers find the manager
  // itself under the line "manager").
  virtual bool build_options(TStringList& option_list) = 0;
  // Appends the paths of the files the source covers ("path,size" with
  // with_size); returns their number.
  virtual int32_t build_filelist(std::vector<std::string>& list, bool with_size) = 0;
  // True when the source can be read now.
  virtual bool is_available() = 0;
};

// The base of every manager. It is also a TObject, so that an option list can
// carry it in a line's object slot.
class Tprotocol_manager : public TObject, public Iprotocol_manager {
  QEL_CLASS(Tprotocol_manager, TObject)

 public:
  // Called on the class: the base takes nothing.
  static bool Support(const Tprotocol& a_protocol, std::string_view a_control);
  Tprotocol_manager(PProtocol a_protocol, std::string_view a_control);

  std::string input_format() const final;
  std::string protocol_name() const override;
  bool is_streamed() const override;
  std::string last_error() const override;
  int64_t data_size(protocol_stream_types req_types) override;

 protected:
  PProtocol Fprotocol = nullptr;
  std::string Flast_error;
};

// A physical file, or the file set it starts (a VOB set for a .vob, split
// transport-stream parts), read as one stream.
class TProtocol_File final : public Tprotocol_manager {
  QEL_CLASS(TProtocol_File, Tprotocol_manager)

 public:
  // The stripped control names an existing file and does not start with a
  // control character or one of " * < > ? |.
  static bool Support(const Tprotocol& a_protocol, std::string_view a_control);
  TProtocol_File(PProtocol a_protocol, std::string_view a_control);

  std::string display_name() const override;
  std::string main_name() const override;
  std::string control() const override;
  std::unique_ptr<TStream> build_stream(protocol_stream_type req_type, bool aCached) override;
  bool build_options(TStringList& option_list) override;
  int32_t build_filelist(std::vector<std::string>& list, bool with_size) override;
  bool is_available() override;

 private:
  std::string Fmain_file;
  std::unique_ptr<TFileCluster> Fcluster;
};

// The base of the disc-structure protocols ("dvd://" titles, "bluray://"
// playlists). Making one records the control string, the display name and
// the model file only; the disc is read by open_structure on first need.
class Tprotocol_structure : public Tprotocol_manager {
  QEL_CLASS(Tprotocol_structure, Tprotocol_manager)

 public:
  Tprotocol_structure(PProtocol a_protocol, std::string_view a_control);

  std::string display_name() const override { return FDisplayName; }
  std::string main_name() const override { return Fmain_file; }
  std::string control() const override { return FProtocolString; }

  // Prepares the structure once (navigation data, Fcluster): true at once
  // when done before; false with the reason in Flast_error.
  virtual bool open_structure() = 0;
  // Read from a disc-image file.
  virtual bool IsIso() const = 0;
  // True with the image file when IsIso; else false and an empty path.
  virtual bool get_iso_path(std::string& path) const = 0;

  // The files of the title; null until the structure is open.
  TFileCluster* Cluster() const { return Fcluster.get(); }

 protected:
  std::string FDisplayName;
  std::string FModelFileName;  // the file standing for the structure (disc root file or image)
  std::string Fmain_file;
  std::unique_ptr<TFileCluster> Fcluster;
  std::string FProtocolString;  // the whole control string
  bool FInitialized = false;
};

// The registry of protocols. It is filled at start-up on the main thread (the
// file protocol by the constructor, the disc protocols by their units) and
// only read afterwards, from any thread; it takes no locks, so the search
// folders too are set only at start-up.
class TProtocol_pool {
 public:
  // Registers the file protocol.
  TProtocol_pool();

  // True and nothing else for a description already registered; otherwise
  // appends it and answers its static_init (true without one).
  bool register_protocol(PProtocol a_protocol);
  // The manager of the first protocol, in registration order, whose header
  // the control carries and whose class takes it (its constructor's errors
  // pass through); else a file found through the search folders; else false
  // and no manager.
  bool get_manager(std::string_view control, Iprotocol_managerPtr& oProtocol_manager) const;
  // get_manager, then the manager's is_available.
  bool is_available(std::string_view control) const;

  // Folders where a bare relative file name is looked up.
  std::vector<std::string> search_pathes() const { return FSearch_pathes; }
  void set_search_pathes(std::vector<std::string> folders) { FSearch_pathes = std::move(folders); }

 private:
  std::vector<PProtocol> FProtocols;  // registration order
  std::vector<std::string> FSearch_pathes;
};

// The file protocol's description: "file", "file://".
PProtocol file_protocol();

// The process-wide pool, made (with the file protocol) on the first call.
TProtocol_pool& protocol_pool();

}  // namespace qel
