// Connects the core's bounded message pump (core/utils_message_pump.h) to the
// main-thread dispatcher: each pumped message is one queued dispatcher item.
// The program calls install_message_pump_link once at start-up.
#pragma once

namespace qel {

void install_message_pump_link();

}  // namespace qel
