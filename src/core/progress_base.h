// The progress manager and its instances. Instances nest: one created while
// another is current becomes its child, shares its show time and hands the
// current role back when it ends. Without a display adapter instances stay
// detached and silent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress_interfaces.h"

namespace qel {

// Milliseconds on a monotonic clock; tests pass a fake one.
using TProgressClock = std::function<int64_t()>;
int64_t progress_clock_now_ms();

inline constexpr uint32_t kMaxProgressShowDelayMs = 60000;

// When an instance starts reporting changes to its display.
struct TProgressShowTime {
  int64_t start_ms = 0;
  uint32_t timeout_ms = 0;
  // Like the system's countdowns: 0 expires at once, otherwise once more than
  // timeout_ms have passed.
  bool expired(int64_t now_ms) const { return timeout_ms == 0 || now_ms - start_ms > int64_t{timeout_ms}; }
};

class TProgressManager;

class TSilentProgressInstance final : public IprogressDisplayAdapterInstance,
                                      public std::enable_shared_from_this<TSilentProgressInstance> {
 public:
  struct TInit {
    std::weak_ptr<TProgressManager> manager;
    TProgressClock clock;
    IProgressInstancePtr parent;
    IprogressFormPtr display;
    TProgressFormRef form;
    ISystemTaskbarPtr taskbar;
    SProgressDisplayOptions options;
    std::string title;
    TProgressShowTime showtime;
  };
  explicit TSilentProgressInstance(TInit init);
  ~TSilentProgressInstance() override;
  TSilentProgressInstance(const TSilentProgressInstance&) = delete;
  TSilentProgressInstance& operator=(const TSilentProgressInstance&) = delete;

  std::string content() const override;
  SProgressDisplayOptions display_options() const override;
  bool is_cancelled() const override;
  bool is_finished() const override;
  bool is_showing() const override;
  TProgressFormRef parent_form() const override;
  float progress_total() const override;
  std::string title() const override;
  SProgressChanges changes() const override;
  EprogressState state() const override;
  void set_content(std::string_view value) override;
  void set_title(std::string_view value) override;
  IProgressInstancePtr parent_progress() const override;
  ECancelType cancel_type() const override;
  RprogressExtra getextras(std::string_view id) const override;
  float getprogress_extra(std::string_view id) const override;
  void setprogress_extra(std::string_view id, float value) override;
  bool have_changes(SProgressChanges& changed) const override;
  void reset_changes(SProgressChanges changed) override;
  void adjust_display(SProgressDisplayOptions options) override;
  void cancel_progress(bool from_gui) override;
  void terminate_progress() override;
  void set_total_progress(float total) override;
  void set_total_progress(std::string_view title, float total) override;
  void set_total_progress(std::string_view title, std::string_view content, float total) override;
  void update_system_taskbar() override;
  int32_t progress_total_integer(int32_t range) const override;
  int32_t progress_extra_integer(std::string_view id, int32_t range) const override;
  bool get_extras(std::vector<RprogressExtra>& list, bool only_changed) const override;
  bool have_parent_progress(IProgressInstancePtr& parent) const override;
  bool post_message(std::string_view id, IInterfacePtr bag) override;

  void on_display_shown(const IprogressFormPtr& display) override;
  void on_display_hidden(const IprogressFormPtr& display) override;
  void on_display_cancel() override;

  TProgressShowTime showtime() const;
  // Puts the instance in pre-show state and attaches it to its display (the
  // manager calls this right after creation, under its own lock).
  void attach_to_display();

 protected:
  bool find_message(std::string_view id, const TMessageTest& supports, IInterfacePtr& out,
                    bool and_remove) override;
  std::vector<IInterfacePtr> interface_candidates() const override;

 private:
  // Lets the main thread's messages run after a setter (outside every lock).
  void pump_messages() const;
  void store_title(std::string_view value);    // under the write lock
  void store_content(std::string_view value);  // under the write lock
  void store_total(float total);               // under the write lock
  const RprogressExtra* find_extra(std::string_view id) const;  // under a lock
  void terminate();

  mutable std::shared_mutex Fmrew;
  std::weak_ptr<TProgressManager> FnmManager;
  TProgressClock Fclock;
  std::weak_ptr<IInterface> Fnmparent_form;
  IProgressInstancePtr Fnmparent_progress;  // a child keeps its parent alive
  std::weak_ptr<IprogressForm> Fnmdisplay_adapter;
  SProgressDisplayOptions Fdisplay_options;
  ISystemTaskbarPtr Fnmsystem_taskbar;
  SProgressChanges Fchanges;
  std::string Ftitle;
  std::string Fcontent;
  float Fprogress_total = 0;
  std::vector<RprogressExtra> Fextras;
  ECancelType Fcancel_type = ECancelType::cancel_type_none;
  EprogressState Fstate = EprogressState::progress_state_detached;
  TProgressShowTime Fshowtime;
  std::map<std::string, IInterfacePtr, std::less<>> Fcustom_messages;
};

class TProgressManager final : public IProgressManager, public std::enable_shared_from_this<TProgressManager> {
 public:
  // An empty clock uses the monotonic clock.
  explicit TProgressManager(TProgressClock clock = {});

  TProgressFormRef parent_form() const override;
  ISystemTaskbarPtr system_taskbar() const override;
  IprogressFormPtr display_adapter() const override;
  IProgressInstancePtr current_progress() const override;
  void set_display_adapter(IprogressFormPtr display) override;
  void set_parent_form(TProgressFormRef form, ISystemTaskbarPtr taskbar) override;
  IProgressInstancePtr new_progress(std::string_view title, SProgressDisplayOptions options,
                                    uint32_t show_delay_ms) override;
  bool have_current_progress(IProgressInstancePtr& progress) const override;

  // An ending instance hands the current role to its parent when it holds it.
  void instance_ended(const IProgressInstance* instance, const IProgressInstancePtr& parent);

 private:
  mutable std::shared_mutex Fmrew;
  TProgressClock Fclock;
  std::weak_ptr<IInterface> Fparent_form;
  ISystemTaskbarPtr Fsystem_taskbar;
  IprogressFormPtr Fdisplay_adapter;
  // Weak, so a released instance leaves no dangling current progress; the raw
  // pointer identifies it while it is being destroyed.
  std::weak_ptr<IProgressInstance> Fcurrent_progress;
  const IProgressInstance* Fcurrent_identity = nullptr;
};

// The process-wide manager, created on first call.
IProgressManagerPtr get_progress_manager();
IProgressInstancePtr new_progress(std::string_view title, SProgressDisplayOptions options,
                                  uint32_t show_delay_ms = 500);
bool get_current_progress(IProgressInstancePtr& progress);

}  // namespace qel
