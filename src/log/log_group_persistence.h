// Reading a binary log: the magic text, then records of events, groups, the
// root, categories, contexts and text entries, rebuilt into one tree.
#pragma once

#include "core/rtl_stream.h"
#include "log/log_interfaces.h"

namespace qel {

// Reads a binary log from the stream's position. A wrong magic or no root
// record leaves the stream where it was and answers false; a damaged record,
// or a group nested deeper than kLogMaxLoadedDepth, ends the reading and keeps
// what came before it.
bool load_binary_log(TStream& stream, ILogRootRef& root);

}  // namespace qel
