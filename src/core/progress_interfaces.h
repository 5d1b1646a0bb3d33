// Progress reporting contracts: a long operation asks the process-wide manager
// for a progress instance, updates it and polls it for cancellation; a display
// (the progress window of the user interface) attaches to instances, polls their
// changes on a timer and shows them. Instances draw nothing themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_interfaces.h"
#include "core/rtl_interface.h"

namespace qel {

enum class EProgressChange : uint8_t {
  progress_view_changed,
  progress_title_changed,
  progress_content_changed,
  progress_total_changed,
  progress_extra_changed,
  progress_msg_changed
};
using SProgressChanges = TEnumSet<EProgressChange, uint8_t>;
inline constexpr SProgressChanges kAllProgressChanges = SProgressChanges::from_bits(0x3F);

enum class EprogressState : uint8_t {
  progress_state_detached,
  progress_state_pre_show,
  progress_state_showing,
  progress_state_cancelling,  // never entered: cancellation lives in the cancel type
  progress_state_terminated
};

enum class ECancelType : uint8_t { cancel_type_none, cancel_type_error, cancel_type_gui };

// Which parts the display shows; only pdoIndeterminate matters to the instance.
enum class EProgressDisplayOption : uint8_t {
  pdoFormCaption,
  pdoSecondaryCaption,
  pdoHideButton,
  pdoMainProgress,
  pdoIndeterminate,
  pdoSplitIndeterminate,
  pdoSplitMainProgress,
  pdoAdvOption,
  pdoDiscrProgress,
  pdoParseProgress,
  pdoCancel,
  pdoDisableParentWhenShowing
};
using SProgressDisplayOptions = TEnumSet<EProgressDisplayOption, uint16_t>;

// A named extra value of an instance (the display reads "parse_size",
// "parse_pos" and "partial" for its secondary bars).
struct RprogressExtra {
  std::string id;
  float value = 0;
  bool changed = false;
  const void* opaque = nullptr;  // caller's key, never dereferenced here
};

// The id under which the disc analysers post their message bag.
inline constexpr std::string_view kProgressMessageBagId = "IHDMessageBag";

// The form that owns the task-bar button; opaque to this layer.
using TProgressFormRef = std::shared_ptr<IInterface>;

// Task-bar button progress of a window. Linux desktops offer no common
// counterpart, so the program installs the no-op TNullSystemTaskbar.
enum class ETaskbarProgressState : uint8_t { tbps_none, tbps_indeterminate, tbps_normal, tbps_error };

class ISystemTaskbar {
 public:
  virtual ~ISystemTaskbar() = default;
  virtual void SetProgressValue(const TProgressFormRef& form, uint64_t completed, uint64_t total) = 0;
  virtual void SetProgressState(const TProgressFormRef& form, ETaskbarProgressState state) = 0;
};
using ISystemTaskbarPtr = std::shared_ptr<ISystemTaskbar>;

class TNullSystemTaskbar final : public ISystemTaskbar {
 public:
  void SetProgressValue(const TProgressFormRef&, uint64_t, uint64_t) override {}
  void SetProgressState(const TProgressFormRef&, ETaskbarProgressState) override {}
};

class IProgressInstance;
class IprogressDisplayAdapterInstance;
class IprogressForm;
using IProgressInstancePtr = std::shared_ptr<IProgressInstance>;
using IprogressDisplayAdapterInstancePtr = std::shared_ptr<IprogressDisplayAdapterInstance>;
using IprogressFormPtr = std::shared_ptr<IprogressForm>;

inline constexpr TGUID IID_IProgressManager{0x9BA7DB21, 0x2F0C, 0x43BD, {0x84, 0x3E, 0x47, 0x9C, 0x8F, 0x06, 0xEB, 0xEB}};
inline constexpr TGUID IID_IProgressInstance{0x0F599584, 0x008B, 0x4C24, {0xAB, 0x67, 0xB7, 0x60, 0x00, 0xCE, 0x84, 0x06}};
inline constexpr TGUID IID_IprogressDisplayAdapterInstance{
    0xF97187B4, 0x5C5D, 0x45B1, {0x97, 0x18, 0x8F, 0xDF, 0xC7, 0x4B, 0x29, 0xBE}};
inline constexpr TGUID IID_IprogressForm{0xA9DCCD98, 0xA683, 0x47EF, {0xB6, 0x12, 0x29, 0x57, 0x98, 0x5E, 0x82, 0xC1}};

// One reported operation. No operation raises; missing values read as 0, empty
// or false.
class IProgressInstance : public IInterface {
 public:
  virtual std::string content() const = 0;
  virtual SProgressDisplayOptions display_options() const = 0;
  virtual bool is_cancelled() const = 0;
  virtual bool is_finished() const = 0;
  virtual bool is_showing() const = 0;
  virtual TProgressFormRef parent_form() const = 0;
  virtual float progress_total() const = 0;
  virtual std::string title() const = 0;
  virtual SProgressChanges changes() const = 0;
  virtual EprogressState state() const = 0;
  // The setters store only changed values; on the main thread each one then lets
  // queued messages run (bounded pump), never from inside such a pump.
  virtual void set_content(std::string_view value) = 0;
  virtual void set_title(std::string_view value) = 0;
  virtual IProgressInstancePtr parent_progress() const = 0;
  virtual ECancelType cancel_type() const = 0;
  virtual RprogressExtra getextras(std::string_view id) const = 0;
  virtual float getprogress_extra(std::string_view id) const = 0;
  virtual void setprogress_extra(std::string_view id, float value) = 0;
  // False until the show delay has passed; then the pending changes, true when any.
  virtual bool have_changes(SProgressChanges& changed) const = 0;
  virtual void reset_changes(SProgressChanges changed) = 0;
  virtual void adjust_display(SProgressDisplayOptions options) = 0;
  // The first cancel wins; from_gui marks the display as its source.
  virtual void cancel_progress(bool from_gui) = 0;
  // Ends the instance once; later calls do nothing.
  virtual void terminate_progress() = 0;
  // Totals are clamped to [0, 1].
  virtual void set_total_progress(float total) = 0;
  virtual void set_total_progress(std::string_view title, float total) = 0;
  virtual void set_total_progress(std::string_view title, std::string_view content, float total) = 0;
  virtual void update_system_taskbar() = 0;
  virtual int32_t progress_total_integer(int32_t range) const = 0;
  virtual int32_t progress_extra_integer(std::string_view id, int32_t range) const = 0;
  virtual bool get_extras(std::vector<RprogressExtra>& list, bool only_changed) const = 0;
  virtual bool have_parent_progress(IProgressInstancePtr& parent) const = 0;
  // Stores the bag under the id, replacing an earlier one.
  virtual bool post_message(std::string_view id, IInterfacePtr bag) = 0;

  // The display adapter when it is a T, else the instance itself when it is one.
  template <class T>
  bool have_interface(std::shared_ptr<T>& out) const {
    for (const IInterfacePtr& candidate : interface_candidates())
      if (auto cast = std::dynamic_pointer_cast<T>(candidate)) {
        out = std::move(cast);
        return true;
      }
    return false;
  }

  // The bag posted under id when it is a T; and_remove takes it out.
  template <class T>
  bool have_message(std::string_view id, std::shared_ptr<T>& out, bool and_remove) {
    IInterfacePtr found;
    if (!find_message(
            id, [](const IInterfacePtr& m) { return std::dynamic_pointer_cast<T>(m) != nullptr; }, found,
            and_remove))
      return false;
    out = std::dynamic_pointer_cast<T>(found);
    return true;
  }

 protected:
  using TMessageTest = std::function<bool(const IInterfacePtr&)>;
  virtual bool find_message(std::string_view id, const TMessageTest& supports, IInterfacePtr& out,
                            bool and_remove) = 0;
  // The display adapter (when attached), then the instance itself.
  virtual std::vector<IInterfacePtr> interface_candidates() const = 0;
};

// The view of an instance that a display uses.
class IprogressDisplayAdapterInstance : public IProgressInstance {
 public:
  virtual void on_display_shown(const IprogressFormPtr& display) = 0;
  virtual void on_display_hidden(const IprogressFormPtr& display) = 0;
  virtual void on_display_cancel() = 0;
};

// A display of progress instances.
class IprogressForm : public IInterface {
 public:
  // Called while the manager's lock is held: the display must not call back into
  // the manager from here.
  virtual void attach_progress(const IprogressDisplayAdapterInstancePtr& instance) = 0;
  // The instance is passed by identity only: this is also called while the
  // instance is being destroyed, so the display must not call into it.
  virtual void detach_progress(const IprogressDisplayAdapterInstance* instance, ECancelType cancel_type) = 0;
};

class IProgressManager : public IInterface {
 public:
  virtual TProgressFormRef parent_form() const = 0;
  virtual ISystemTaskbarPtr system_taskbar() const = 0;
  virtual IprogressFormPtr display_adapter() const = 0;
  virtual IProgressInstancePtr current_progress() const = 0;
  virtual void set_display_adapter(IprogressFormPtr display) = 0;
  virtual void set_parent_form(TProgressFormRef form, ISystemTaskbarPtr taskbar) = 0;
  virtual IProgressInstancePtr new_progress(std::string_view title, SProgressDisplayOptions options,
                                            uint32_t show_delay_ms) = 0;
  virtual bool have_current_progress(IProgressInstancePtr& progress) const = 0;
};
using IProgressManagerPtr = std::shared_ptr<IProgressManager>;

}  // namespace qel
