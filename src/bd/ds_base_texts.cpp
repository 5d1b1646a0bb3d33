#include "bd/ds_base_texts.h"

#include <array>
#include <string_view>

#include "core/core_interfaces.h"

namespace qel {

namespace {

constexpr std::array<std::string_view, static_cast<size_t>(EHdError::hdMaxErrorValue) + 1> kLoadResults = {
    "OK",
    "User abort",
    "File error",
    "File not found",
    "Read error, please check your media integrity. Code (%d)",
    "File not found",
    "Source seems to be read protected",
    "Error in index file. Code (%d)",
    "Error in index file. Code (%d)",
    "Error in movie object file. Code (%d)",
    "Error in movie object file. Code (%d)",
    "Error in movie object file. Code (%d)",
    "Error in movie object file. Code (%d)",
    "Error in MPLS file. Code (%d)",
    "Error in MPLS file. Code (%d)",
    "Error in clipInf file",
    "Wrong file type",
    "Wrong stream entry",
    "Wrong stream attribute",
    "Unsupported stream",
    "m2ts file error",
    "Packet discarded",
    "Error in packet header",
    "Error on sync byte",
    "Wrong adaptation field value",
    "Payload error",
    "PAT error",
    "PAT id error",
    "Unknown pat id",
    "Descriptor error",
    "Bad CA in descriptor",
    "Error while loading PM section",
    "Unknown id in PM section",
    "No PAT present yet",
    "PID no in PMT",
    "ssif file error",
    "Project error",
    "Unsupported file",
    "Empty project",
    "Clip information file not found",
    "Discriminator error (%d)",
    "Read error, please check your media integrity. Code (%d)",
    "No features detected, please ensure all needed files are present",
    "unknown error",
    "Coming soon",
    "unknown error",
    "unknown error",
};

constexpr std::array<std::string_view, 8> kFileCheckResults = {
    "Unknown",
    "OK",
    "Using backup file",
    "Missing",
    "Missing or corrupted linked transport stream file",
    "Missing or corrupted linked ssif file",
    "Corrupted",
    "Empty",
};

// The tags of the kinds v2pkTrashNoAV .. v2pkTrashEmpty, in kind order.
constexpr std::array<std::string_view, 15> kTrashTags = {
    "[no av stream]", "[too short]", "[included elsewhere]", "[parts better]", "[parts worse]",
    "[copy]",         "[merged]",    "[menu]",               "[slideshow]",    "[discontinue]",
    "[trim]",         "[wrong duration]", "[stream error]", "[tagless sub]",  "[empty]",
};

}  // namespace

std::string structure_load_result_text(EHdError code) {
  const size_t index = static_cast<size_t>(code);
  const std::string_view tmpl = index < kLoadResults.size() ? kLoadResults[index] : std::string_view("unknown error");
  if (tmpl.find("%d") == std::string_view::npos) return translate(tmpl);
  return translate_fmt(tmpl, {static_cast<int>(index)});
}

std::string file_check_result_text(EHdFileCheckResult state) {
  const size_t index = static_cast<size_t>(state);
  return index < kFileCheckResults.size() ? translate(kFileCheckResults[index]) : std::string();
}

std::string playlist_kind_set_text(EV2PlaylistKindSet kinds, bool no_number, int number, int sub_number) {
  using enum EV2PlaylistKind;
  std::string text;
  const auto has = [&](EV2PlaylistKind kind) { return kinds.contains(kind); };
  const auto set = [&](std::string_view word) { text = translate(word); };
  const auto append = [&](std::string_view word) { text += translate(word); };
  const auto append_or_set = [&](std::string_view appended, std::string_view alone) {
    if (text.empty())
      set(alone);
    else
      append(appended);
  };
  const auto add_number = [&](int value) { text += " " + std::to_string(value); };
  const auto add_sub_number = [&] {
    if (!no_number && sub_number > 0) add_number(sub_number);
  };

  if (has(v2pkError)) set("Error");
  if (has(v2pkUK)) set("Unknown");
  if (has(v2pkMultiAngles)) set("Angles of");
  if (has(v2pkMultiVersions)) set("Versions of");
  if (has(v2pkMultiParts)) set("Parts of");
  if (has(v2pkMainFeature)) append_or_set(" main feature", "Main feature");
  if (has(v2pkEpisode)) {
    append_or_set(" episode", "Episode");
    if (!no_number) add_number(number);
  }
  if (has(v2pkTitleSet)) {
    append_or_set(" titleset", "Titleset");
    if (!no_number) add_number(number);
  }
  if (has(v2pkAvchdClip)) {
    set("Title");
    if (!no_number) add_number(number);
  }
  if (has(v2pkSlideShow)) set("Slideshow");
  if (has(v2pkBonus)) {
    append_or_set(" bonus", "Bonus");
    add_number(number);
  }
  if (has(v2pkDefault) && (has(v2pkVersion) || has(v2pkAngle))) append(" default");
  if (has(v2pkExtended)) append(" extended");
  if (has(v2pk3D)) append(" 3D");
  if (has(v2pkVersion)) {
    append(" version");
    add_sub_number();
  }
  if (has(v2pkAngle)) {
    append(" angle");
    add_sub_number();
  }
  if (has(v2pkExtracted)) append(" extracted from");
  if (has(v2pkPart)) {
    append(" part");
    add_sub_number();
  }
  if (has(v2pkCommentedVersion)) append(" (commented version)");
  if (has(v2pkMatroska)) append_or_set(" matroska", "Matroska");

  std::string tags;
  for (size_t i = 0; i < kTrashTags.size(); ++i)
    if (has(static_cast<EV2PlaylistKind>(static_cast<size_t>(v2pkTrashNoAV) + i))) tags += kTrashTags[i];
  if (!tags.empty()) text += " " + tags;
  return text;
}

std::string disc_analysis_flags_text(EV2DiscriminatorTypeResultSet flags) {
  using enum EV2DiscriminatorTypeResult;
  std::string text;
  const auto has = [&](EV2DiscriminatorTypeResult flag) { return flags.contains(flag); };
  if (has(v2dtrError)) text = translate("Error");
  if (has(v2dtrUK)) text = translate("Unknown media / Media not yet analysed");
  if (has(v2dtrMainTitle)) text = translate("Main title");
  if (has(v2dtrSeries)) text = translate("Series episodes");
  if (has(v2dtrAvchd)) text = translate("AVCHD structure");
  if (has(v2dtrFilter)) text = translate("Filtering result");
  if (has(v2dtrParts)) text += translate(" with parts");
  if (has(v2dtrMultiVerion) && has(v2dtrMultiAngle))
    text += translate(" with multiple versions and angles");
  else if (has(v2dtrMultiVerion))
    text += translate(" with multiple versions");
  else if (has(v2dtrMultiAngle))
    text += translate(" with multiple angles");
  if (has(v2dtrBonus)) text += text.empty() ? translate("Bonuses") : translate(" and bonuses");
  return text;
}

}  // namespace qel
