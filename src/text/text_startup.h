// The text library's part of the program's start-up, run once on the main
// thread after picture_startup and before other threads exist.
#pragma once

namespace qel {

// Registers the octree colour quantiser as "octree" and as the default.
void text_startup();

}  // namespace qel
