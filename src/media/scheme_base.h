// Source URIs: the one text that names every source of a project. A plain file
// ("file://" + path, or a bare path), one title of a DVD-Video structure
// ("dvd://") or of a Blu-ray/AVCHD structure ("bluray://"), each disc URI
// followed by tagged parts ("<DISPLAY_NAME>name</DISPLAY_NAME>" ...). Parts are
// found by their markers, never by position; there is no escaping, so a disc
// path or a value holding "<" cannot be written (the builders answer "").
// Also the fingerprint that identifies a disc structure. Stateless functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bd/ds_base.h"
#include "media/loaded_files_kind.h"

namespace qel {

// URIs exist for lfkFiles ("file://"), lfkHdStructure ("bluray://") and lfkDvd ("dvd://").

// The answers of SchemeCompare.
inline constexpr int kSchemeSame = 1;              // the same source
inline constexpr int kSchemeSameButOverride = 2;   // the same source but for the stream override
inline constexpr int kSchemeDifferent = 3;

// --- building ---------------------------------------------------------------------

// lfkFiles: "file://" + path (+ the display-name part when name is not empty);
// lfkHdStructure, lfkDvd: a disc title URI with its six parts (an empty
// stream override is written "HDCS_YES"); any other kind: "". Also "" when a
// disc path, the display name or a value holds "<" (it would end the path or
// the part early), and for a file path holding "<" that needs a display-name
// part after it.
std::string SchemeBuildUri(ELoadedFilesKind kind, std::string_view mode, std::string_view path,
                           std::string_view display_name, int32_t playlist_index, EV2PlaylistKindSet kind_list,
                           std::string_view stream_override, std::string_view fingerprint);
// A "bluray://" title URI of mode "UNKNOWN", display name "None", kinds
// {v2pkDefault}, override "HDCS_YES" and no fingerprint: how the Blu-ray
// structure model names its playlists.
std::string SchemeBuildPlaylistUri(std::string_view path, int32_t playlist_index);
// scheme + disc path + suffix + "<HASH>" + fingerprint + "</HASH>"; the
// fingerprint is computed (SourceFingerprint of the disc path) when empty.
// False (uri "") for other kinds and for a disc path or fingerprint holding "<".
bool SchemeBuildDiscUri(std::string& uri, ELoadedFilesKind kind, std::string_view disc_path, std::string_view suffix,
                        std::string_view fingerprint);

// Installs SchemeBuildUri as the builder of the Blu-ray playlists' source URI
// (TVscHdPlaylist::Scheme). The application's start-up calls it once, before
// other threads read playlists.
void media_install_scheme_builder();

// --- editing ----------------------------------------------------------------------

// Removes the stream-override part and appends "<STR_OVR>" + value +
// "</STR_OVR>" at the end. False (uri unchanged) for a value holding "<".
bool SchemeSetStreamOverride(std::string_view value, std::string& uri);
void SchemeSetStreamOverrideState(EHDCheckState state, std::string& uri);
// Part 0: the scheme prefix ("bluray://", "dvd://", or "file://" of a file
// source that holds it anywhere: its first 7 characters); part 5: the
// stream-override part. Other parts: false, nothing changed.
bool SchemeStripPart(uint8_t part, std::string& uri);

// --- reading ----------------------------------------------------------------------

ELoadedFilesKind SchemeGetKind(std::string_view uri);
// A Blu-ray disc root key with a mode part: tagged with mode and hash, without
// display name, playlist index or stream override.
bool SchemeIsTaggedBlurayUri(std::string_view uri);
// The fingerprint of a disc URI; "" for a file URI or a missing marker.
std::string SchemeGetHash(std::string_view uri);
// The display-name part; without one, the file name of the text (short: without
// its last extension). Always true.
bool SchemeExtractDisplayName(std::string_view uri, std::string& name, bool short_name);
std::string SchemeGetDisplayName(std::string_view uri, bool short_name);
// The disc path of a "bluray://" or "dvd://" URI: up to the first "<".
bool SchemeExtractDiscPath(std::string_view uri, std::string& path);
std::string SchemeGetDiscPath(std::string_view uri);
// The local path: for a file source an existing folder as it is, else the file
// found (relative names through the protocol pool's search folders) as an
// absolute path; false when none exists. For a disc URI its disc path (no
// existence test).
bool SchemeResolveFilePath(std::string_view uri, std::string& path);
std::string SchemeGetFilePath(std::string_view uri);
// A file source naming an existing file; a disc URI whose disc path names an
// existing file (a folder does not count).
bool SchemeSourceExists(std::string_view uri);
// kSchemeSame, kSchemeSameButOverride or kSchemeDifferent. File sources compare
// their whole texts with exact case (Linux names differ by case); disc titles
// compare mode, display name, playlist index and kind list without ASCII case,
// then the stream override; disc path and fingerprint take no part.
int SchemeCompare(std::string_view a, std::string_view b);

// "%s_%s_%s_%s": for a ".iso" image "0001", its size (16 hex digits), "V2.10"
// and the SHA-256 file fingerprint of the image; for a folder (or a file's
// folder) the number of files below it (8 hex digits), their total size (16),
// "V2.10" and the fingerprint of the largest file (the first met in a walk in
// name order). "" when nothing can be fingerprinted.
std::string SourceFingerprint(std::string_view path);

}  // namespace qel
