// Where the OS services report what they cannot raise (a handler that threw during
// dispatch, a notification source that does not exist here). Until the logging
// engine routes it, the text goes to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace qel {

using TOsLogSink = std::function<void(std::string_view text)>;

// Replaces the sink; an empty function restores the standard-error default.
// Returns the previous sink.
TOsLogSink set_os_log_sink(TOsLogSink sink);

// Hands one line to the sink; safe from any thread.
void os_log(std::string_view text);

}  // namespace qel
