#include "ffmpeg/protocol_base.h"

#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/utils_text.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"

namespace qel {

QEL_CLASS_PROPS(Tprotocol_manager) { return {}; }
QEL_CLASS_PROPS(TProtocol_File) { return {}; }
QEL_CLASS_PROPS(Tprotocol_structure) { return {}; }

namespace {

// Characters that may not start a file protocol's path (nor, on Windows,
// appear in one).
bool is_path_stop(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
}

// The name under which in-house demuxers find their manager in an option list.
constexpr std::string_view kManagerOption = "manager";

}  // namespace

// ---------------------------------------------------------------------------
// Descriptions

bool Tprotocol::have_control_header(std::string_view control) const {
  if (control_header.empty()) return false;
  return ascii_starts_with_ci(ansi_trim(control), control_header);
}

std::string Tprotocol::strip_control_header(std::string_view control) const {
  std::string text = ansi_trim(control);
  if (!control_header.empty() && ascii_starts_with_ci(text, control_header)) text.erase(0, control_header.size());
  return text;
}

// ---------------------------------------------------------------------------
// The manager base

bool Tprotocol_manager::Support(const Tprotocol&, std::string_view) { return false; }

Tprotocol_manager::Tprotocol_manager(PProtocol a_protocol, std::string_view) : Fprotocol(a_protocol) {}

std::string Tprotocol_manager::input_format() const { return Fprotocol ? Fprotocol->io_format : std::string(); }

std::string Tprotocol_manager::protocol_name() const { return Fprotocol ? Fprotocol->name : std::string(); }

bool Tprotocol_manager::is_streamed() const { return false; }

std::string Tprotocol_manager::last_error() const { return Flast_error; }

int64_t Tprotocol_manager::data_size(protocol_stream_types) {
  throw EAbstractError("Abstract Error");
}

// ---------------------------------------------------------------------------
// The file protocol

bool TProtocol_File::Support(const Tprotocol& a_protocol, std::string_view a_control) {
  const std::string path = a_protocol.strip_control_header(a_control);
  return !path.empty() && !is_path_stop(path[0]) && file_exists(path, true);
}

TProtocol_File::TProtocol_File(PProtocol a_protocol, std::string_view a_control)
    : Tprotocol_manager(a_protocol, a_control) {
  Fmain_file = a_protocol ? a_protocol->strip_control_header(a_control) : ansi_trim(a_control);
  // Linux names may hold " * < > ? |: a path that names an existing file is
  // kept whole; only another is cut before the first of them.
  if (!file_exists(Fmain_file, true)) {
    const auto stop = std::find_if(Fmain_file.begin(), Fmain_file.end(), is_path_stop);
    Fmain_file.erase(stop, Fmain_file.end());
  }
  Fcluster = std::make_unique<TFileCluster>();
  Fcluster->SetNoSizeCheck(true);
  Fcluster->BuildCluster(Fmain_file);
}

std::string TProtocol_File::display_name() const { return path_extract_name_no_ext(Fmain_file, true); }

std::string TProtocol_File::main_name() const { return Fmain_file; }

std::string TProtocol_File::control() const {
  return (Fprotocol ? Fprotocol->control_header : std::string()) + Fmain_file;
}

std::unique_ptr<TStream> TProtocol_File::build_stream(protocol_stream_type req_type, bool aCached) {
  if (req_type == header_stream) return nullptr;
  // Each stream reads a copy of the cluster: streams over one cluster would
  // share its files' handles, and opening one would take the sizes found on
  // disk into the cluster that is_available checks against.
  auto cluster = std::make_unique<TFileCluster>();
  cluster->Assign(*Fcluster);
  cluster->SetNoSizeCheck(true);
  return TFileCluster::GetReadStream(std::move(cluster), aCached, 65535);
}

bool TProtocol_File::build_options(TStringList& option_list) {
  for (int i = option_list.Count() - 1; i >= 0; --i) {
    if (ascii_equal_ci(option_list.Strings(i), kManagerOption) ||
        ascii_equal_ci(option_list.Names(i), kManagerOption))
      option_list.Delete(i);
  }
  option_list.AddObject(std::string(kManagerOption), this);
  return true;
}

int32_t TProtocol_File::build_filelist(std::vector<std::string>& list, bool with_size) {
  return Fcluster->Get_FileList(list, with_size);
}

bool TProtocol_File::is_available() {
  Flast_error.clear();
  return Fcluster->Check(Flast_error);
}

// ---------------------------------------------------------------------------
// Structures

Tprotocol_structure::Tprotocol_structure(PProtocol a_protocol, std::string_view a_control)
    : Tprotocol_manager(a_protocol, a_control), FProtocolString(a_control) {}

// ---------------------------------------------------------------------------
// The pool

PProtocol file_protocol() {
  static const Tprotocol record{"file", "physical file protocol", "", "file://", nullptr,
                                protocol_manager_class<TProtocol_File>()};
  return &record;
}

TProtocol_pool::TProtocol_pool() { register_protocol(file_protocol()); }

bool TProtocol_pool::register_protocol(PProtocol a_protocol) {
  if (!a_protocol) return false;
  if (std::find(FProtocols.begin(), FProtocols.end(), a_protocol) != FProtocols.end()) return true;
  FProtocols.push_back(a_protocol);
  return a_protocol->static_init ? a_protocol->static_init() : true;
}

bool TProtocol_pool::get_manager(std::string_view control, Iprotocol_managerPtr& oProtocol_manager) const {
  oProtocol_manager.reset();
  for (PProtocol p : FProtocols) {
    if (!p->manager || !p->have_control_header(control)) continue;
    if (!p->manager->Support(*p, control)) continue;
    oProtocol_manager = p->manager->Create(p, control);
    return oProtocol_manager != nullptr;
  }
  // A bare path: an existing relative name, one found under a search folder,
  // or an existing absolute name.
  std::string path(control);
  if (!path_locate_file(path, FSearch_pathes, false)) return false;
  PProtocol file = file_protocol();
  if (!TProtocol_File::Support(*file, path)) return false;
  try {
    oProtocol_manager = std::make_shared<TProtocol_File>(file, path);
  } catch (const std::exception&) {
    oProtocol_manager.reset();
  }
  return oProtocol_manager != nullptr;
}

bool TProtocol_pool::is_available(std::string_view control) const {
  Iprotocol_managerPtr manager;
  return get_manager(control, manager) && manager->is_available();
}

TProtocol_pool& protocol_pool() {
  static TProtocol_pool pool;
  return pool;
}

}  // namespace qel
