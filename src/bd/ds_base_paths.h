// The naming rules between the files of a BDMV or AVCHD structure: clip
// information to transport stream and back, playlist to clip information, the
// index file of any file inside a structure, the folder kind of a path, and
// the naming style that an index file records. Paths are "/" separated; the
// folder and file names of a structure are compared without regard to case
// and every existence test resolves them case-insensitively on disk, since a
// disc copied to Linux may carry "bdmv/playlist" as well as "BDMV/PLAYLIST".
#pragma once

#include <string>
#include <string_view>

#include "bd/ds_base.h"
#include "core/rtl_stream.h"

namespace qel {

// The existing file or folder that path names, its components compared
// without regard to case when the exact path does not exist; empty when there
// is none.
std::string resolve_existing_path(std::string_view path);

// "/CLIPINF/" (any case) becomes "/STREAM/"; the extension ".MTS" for ".CPI"
// (any case), else ".m2ts".
std::string clip_info_to_stream_path(std::string_view path);
// "/STREAM/" becomes "/CLIPINF/"; ".CPI" for ".MTS", else ".clpi".
std::string stream_to_clip_info_path(std::string_view path);
// The clip-information file of a clip named by a playlist: the playlist's
// "/PLAYLIST/" becomes "/CLIPINF/", then the clip name and ".CPI" (playlist
// ".MPL") or ".clpi".
std::string playlist_to_clip_info_path(std::string_view playlist_path, std::string_view clip_name);
// The transport stream of a clip: the index file's folder, "STREAM/", the clip
// name and ".MTS" (index ".BDM") or ".m2ts".
std::string stream_path_of_clip(std::string_view structure_path, std::string_view clip_name);
// The index file of a file inside a structure: the path up to the last folder
// named "BDMV" (any case), then "/INDEX.BDM" when the file's extension has 3
// letters, else "/index.bdmv". Empty when no folder of the path is "BDMV".
std::string index_path_of_file(std::string_view path);

// The folder kind of a path (the folder of an existing file): the first of
// bsfAvchdDtn .. bsfBdmv whose text ends the path; bsfNone when none does.
EBdmvStructureFolders bdmv_folder_of_path(std::string_view path);

// Finds the index file of the structure that holds file_name (a file or a
// folder of the structure) when its folder kind is in allowed: "BDMV/INDEX.BDMV",
// then "BDMV/INDEX.BDM" below the structure's root, both resolved without
// regard to case. index_path receives the real path found; when nothing is
// found, the last candidate tested.
bool find_bd_index_file(std::string_view file_name, std::string& index_path, EBdmvStructureFoldersSet allowed);
// Every folder kind from bsfAvchdDtn to bsfBdmv (what source analysis allows).
EBdmvStructureFoldersSet all_structure_folders();

// The naming style an index file records in its AVCHD extension: otUnknown for
// a missing or unreadable file, otLegacy83 for a ".bdm" file, otBDMV without
// the AVCHD extension, else the style named in its maker area (otLongFormat
// when it names none).
EHdOutputType output_type_of_index_file(std::string_view file_name);
// The same on an open index file (any read error gives otUnknown).
EHdOutputType output_type_of_index_stream(TStream& stream);

}  // namespace qel
