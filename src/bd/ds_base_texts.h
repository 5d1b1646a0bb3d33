// The texts the user sees for the codes and sets of the disc-structure model:
// load and check results, file check states, the kinds analysis gives a
// playlist, and the overall result of analysing a disc. Every word passes
// through the translator; bracketed tags and numbers do not.
#pragma once

#include <string>

#include "bd/ds_base.h"

namespace qel {

std::string structure_load_result_text(EHdError code);
std::string file_check_result_text(EHdFileCheckResult state);
// number and sub_number are the playlist's numbers; no_number leaves out the
// number of episodes, title sets and AVCHD titles, and the sub-numbers.
std::string playlist_kind_set_text(EV2PlaylistKindSet kinds, bool no_number, int number, int sub_number);
std::string disc_analysis_flags_text(EV2DiscriminatorTypeResultSet flags);

}  // namespace qel
