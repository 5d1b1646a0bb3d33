// The few logging-engine calls that core code makes. Core sits below the
// logging engine, so it declares them here and the engine installs an adapter
// over its root group at start-up (set_log_link_root). Without one, core code
// logs nothing, except that log_link_warning writes to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace qel {

// The engine's event kinds that core code uses, by their stored values.
inline constexpr uint8_t kLogLinkWarningKind = 6;  // LK_WARNING
inline constexpr uint8_t kLogLinkInfoKind = 9;     // LK_INFO

// One log group of the engine, as core sees it.
class ILogGroupLink {
 public:
  virtual ~ILogGroupLink() = default;
  // A new child group (no options).
  virtual std::shared_ptr<ILogGroupLink> new_group() = 0;
  // Adds a text line to the group's own entry (its title).
  virtual void AddLogText(std::string_view text) = 0;
  // Adds an event of the kind with the text and no further data.
  virtual void AddLog(uint8_t kind, std::string_view text) = 0;
  // Nothing more is added to the group afterwards.
  virtual void stop() = 0;
};
using ILogGroupLinkPtr = std::shared_ptr<ILogGroupLink>;

// Gives the engine's current root group, or null while the engine is not running.
using TLogRootProvider = std::function<ILogGroupLinkPtr()>;

// Installs the provider (an empty one removes it); returns the previous one.
TLogRootProvider set_log_link_root(TLogRootProvider provider);
// The root group, or null.
ILogGroupLinkPtr log_link_root();

// For what core code cannot raise (a handler that failed during a report): a
// warning in the root group, or a line on standard error while no engine runs.
// Never raises.
void log_link_warning(std::string_view text) noexcept;

}  // namespace qel
