// The picture library's part of the program's start-up, run once on the main
// thread before any picture is made.
#pragma once

namespace qel {

// Puts the processor-specific row procedures and line procedure sets in
// place, builds the colour matrices, registers the colour converters and fills
// the range tables, then draws the process marker that tells initialised
// pictures from stray memory.
void picture_startup();

}  // namespace qel
