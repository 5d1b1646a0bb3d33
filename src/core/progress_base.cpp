#include "core/progress_base.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log_link.h"
#include "core/rtl_exceptions.h"
#include "core/utils_highres_time.h"
#include "core/utils_message_pump.h"

namespace qel {
namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

// Set while a progress setter pumps messages on this thread: a handler that
// reports progress meanwhile stores its values but does not pump again.
thread_local bool t_progress_pumping = false;

float clamp_total(float total) {
  if (std::isnan(total)) return 0;
  return std::clamp(total, 0.0f, 1.0f);
}

// value x range rounded to the nearest integer (halves to even), held inside the
// 32-bit range; a value that is not a number gives 0.
int32_t scaled_round(double value, int32_t range) {
  const double r = std::nearbyint(value * range);
  if (std::isnan(r)) return 0;
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// Called inside a catch block: the failure goes no further than the log.
void log_progress_failure(std::string_view what) noexcept {
  try {
    log_link_warning(std::string(what) + " failed during a progress report: " +
                     exception_text(std::current_exception()));
  } catch (...) {
  }
}

}  // namespace

int64_t progress_clock_now_ms() { return THRTimeStamp::Now().ToWholeMilliseconds(); }

// ---------------------------------------------------------------------------
// TSilentProgressInstance

TSilentProgressInstance::TSilentProgressInstance(TInit init)
    : FnmManager(std::move(init.manager)),
      Fclock(init.clock ? std::move(init.clock) : TProgressClock(progress_clock_now_ms)),
      Fnmparent_form(init.form),
      Fnmparent_progress(std::move(init.parent)),
      Fnmdisplay_adapter(init.display),
      Fdisplay_options(init.options),
      Fnmsystem_taskbar(std::move(init.taskbar)),
      Fchanges{EProgressChange::progress_view_changed, EProgressChange::progress_title_changed,
               EProgressChange::progress_content_changed, EProgressChange::progress_total_changed},
      Ftitle(std::move(init.title)),
      Fshowtime(init.showtime) {}

TSilentProgressInstance::~TSilentProgressInstance() { terminate(); }

std::string TSilentProgressInstance::content() const {
  ReadLock lock(Fmrew);
  return Fcontent;
}

SProgressDisplayOptions TSilentProgressInstance::display_options() const {
  ReadLock lock(Fmrew);
  return Fdisplay_options;
}

bool TSilentProgressInstance::is_cancelled() const {
  ReadLock lock(Fmrew);
  return Fcancel_type != ECancelType::cancel_type_none;
}

bool TSilentProgressInstance::is_finished() const {
  ReadLock lock(Fmrew);
  return Fstate == EprogressState::progress_state_terminated;
}

bool TSilentProgressInstance::is_showing() const {
  ReadLock lock(Fmrew);
  return Fstate == EprogressState::progress_state_showing;
}

TProgressFormRef TSilentProgressInstance::parent_form() const {
  ReadLock lock(Fmrew);
  return Fnmparent_form.lock();
}

float TSilentProgressInstance::progress_total() const {
  ReadLock lock(Fmrew);
  return Fprogress_total;
}

std::string TSilentProgressInstance::title() const {
  ReadLock lock(Fmrew);
  return Ftitle;
}

SProgressChanges TSilentProgressInstance::changes() const {
  ReadLock lock(Fmrew);
  return Fchanges;
}

EprogressState TSilentProgressInstance::state() const {
  ReadLock lock(Fmrew);
  return Fstate;
}

IProgressInstancePtr TSilentProgressInstance::parent_progress() const {
  ReadLock lock(Fmrew);
  return Fnmparent_progress;
}

ECancelType TSilentProgressInstance::cancel_type() const {
  ReadLock lock(Fmrew);
  return Fcancel_type;
}

TProgressShowTime TSilentProgressInstance::showtime() const {
  ReadLock lock(Fmrew);
  return Fshowtime;
}

void TSilentProgressInstance::store_title(std::string_view value) {
  if (Ftitle == value) return;
  Ftitle = value;
  Fchanges.include(EProgressChange::progress_title_changed);
}

void TSilentProgressInstance::store_content(std::string_view value) {
  if (Fcontent == value) return;
  Fcontent = value;
  Fchanges.include(EProgressChange::progress_content_changed);
}

void TSilentProgressInstance::store_total(float total) {
  total = clamp_total(total);
  if (Fprogress_total == total) return;
  Fprogress_total = total;
  Fchanges.include(EProgressChange::progress_total_changed);
}

void TSilentProgressInstance::pump_messages() const {
  if (t_progress_pumping || !pump_on_main_thread()) return;
  t_progress_pumping = true;
  try {
    process_messages(kPumpMessageCount, kPumpBudgetMs);
  } catch (...) {
    // A failing handler must not turn a progress report into an error.
    log_progress_failure("A message handler");
  }
  t_progress_pumping = false;
}

void TSilentProgressInstance::set_content(std::string_view value) {
  {
    WriteLock lock(Fmrew);
    store_content(value);
  }
  pump_messages();
}

void TSilentProgressInstance::set_title(std::string_view value) {
  {
    WriteLock lock(Fmrew);
    store_title(value);
  }
  pump_messages();
}

void TSilentProgressInstance::set_total_progress(float total) {
  {
    WriteLock lock(Fmrew);
    store_total(total);
  }
  pump_messages();
}

void TSilentProgressInstance::set_total_progress(std::string_view title, float total) {
  {
    WriteLock lock(Fmrew);
    store_title(title);
    store_total(total);
  }
  pump_messages();
}

void TSilentProgressInstance::set_total_progress(std::string_view title, std::string_view content, float total) {
  {
    WriteLock lock(Fmrew);
    store_title(title);
    store_content(content);
    store_total(total);
  }
  pump_messages();
}

const RprogressExtra* TSilentProgressInstance::find_extra(std::string_view id) const {
  for (const RprogressExtra& e : Fextras)
    if (e.id == id) return &e;
  return nullptr;
}

RprogressExtra TSilentProgressInstance::getextras(std::string_view id) const {
  ReadLock lock(Fmrew);
  const RprogressExtra* e = find_extra(id);
  return e ? *e : RprogressExtra{};
}

float TSilentProgressInstance::getprogress_extra(std::string_view id) const {
  ReadLock lock(Fmrew);
  const RprogressExtra* e = find_extra(id);
  return e ? e->value : 0.0f;
}

void TSilentProgressInstance::setprogress_extra(std::string_view id, float value) {
  {
    WriteLock lock(Fmrew);
    auto it = std::find_if(Fextras.begin(), Fextras.end(), [&](const RprogressExtra& e) { return e.id == id; });
    if (it == Fextras.end()) {
      Fextras.push_back(RprogressExtra{std::string(id), value, true, nullptr});
      Fchanges.include(EProgressChange::progress_extra_changed);
    } else if (it->value != value) {
      it->value = value;
      it->changed = true;
      Fchanges.include(EProgressChange::progress_extra_changed);
    }
  }
  pump_messages();
}

bool TSilentProgressInstance::have_changes(SProgressChanges& changed) const {
  ReadLock lock(Fmrew);
  if (!Fshowtime.expired(Fclock())) return false;
  changed = Fchanges;
  return !changed.empty();
}

void TSilentProgressInstance::reset_changes(SProgressChanges changed) {
  WriteLock lock(Fmrew);
  Fchanges = Fchanges - changed;
  if (!Fchanges.contains(EProgressChange::progress_extra_changed))
    for (RprogressExtra& e : Fextras) e.changed = false;
}

void TSilentProgressInstance::adjust_display(SProgressDisplayOptions options) {
  WriteLock lock(Fmrew);
  if (Fdisplay_options == options) return;
  Fdisplay_options = options;
  Fchanges.include(EProgressChange::progress_view_changed);
}

void TSilentProgressInstance::cancel_progress(bool from_gui) {
  IprogressFormPtr display;
  ECancelType cancel_type;
  {
    WriteLock lock(Fmrew);
    if (Fcancel_type == ECancelType::cancel_type_none)
      Fcancel_type = from_gui ? ECancelType::cancel_type_gui : ECancelType::cancel_type_error;
    cancel_type = Fcancel_type;
    display = Fnmdisplay_adapter.lock();
  }
  if (!display) return;
  try {
    display->detach_progress(this, cancel_type);
  } catch (...) {
    log_progress_failure("Detaching from the display");
  }
}

void TSilentProgressInstance::terminate_progress() { terminate(); }

void TSilentProgressInstance::terminate() {
  IprogressFormPtr display;
  TProgressFormRef form;
  ISystemTaskbarPtr taskbar;
  ECancelType cancel_type;
  IProgressInstancePtr parent;
  {
    WriteLock lock(Fmrew);
    if (Fstate == EprogressState::progress_state_terminated) return;
    Fstate = EprogressState::progress_state_terminated;
    cancel_type = Fcancel_type;
    display = Fnmdisplay_adapter.lock();
    form = Fnmparent_form.lock();
    taskbar = Fnmsystem_taskbar;
    parent = Fnmparent_progress;
  }
  // No progress operation raises, and this one also runs in the destructor.
  try {
    if (display) {
      display->detach_progress(this, cancel_type);
      if (form && taskbar) taskbar->SetProgressState(form, ETaskbarProgressState::tbps_none);
    }
    if (auto manager = FnmManager.lock()) manager->instance_ended(this, parent);
  } catch (...) {
    log_progress_failure("Ending the progress");
  }
}

void TSilentProgressInstance::update_system_taskbar() {
  TProgressFormRef form;
  ISystemTaskbarPtr taskbar;
  bool cancelled, indeterminate;
  float total;
  {
    ReadLock lock(Fmrew);
    form = Fnmparent_form.lock();
    taskbar = Fnmsystem_taskbar;
    cancelled = Fcancel_type != ECancelType::cancel_type_none;
    indeterminate = Fdisplay_options.contains(EProgressDisplayOption::pdoIndeterminate);
    total = Fprogress_total;
  }
  if (!form || !taskbar) return;
  ETaskbarProgressState state;
  if (cancelled) {
    state = ETaskbarProgressState::tbps_error;
  } else {
    taskbar->SetProgressValue(form, static_cast<uint64_t>(scaled_round(total, 10000)), 10000);
    state = indeterminate ? ETaskbarProgressState::tbps_indeterminate : ETaskbarProgressState::tbps_normal;
  }
  taskbar->SetProgressState(form, state);
}

int32_t TSilentProgressInstance::progress_total_integer(int32_t range) const {
  ReadLock lock(Fmrew);
  return scaled_round(Fprogress_total, range);
}

int32_t TSilentProgressInstance::progress_extra_integer(std::string_view id, int32_t range) const {
  ReadLock lock(Fmrew);
  const RprogressExtra* e = find_extra(id);
  return e ? scaled_round(e->value, range) : 0;
}

bool TSilentProgressInstance::get_extras(std::vector<RprogressExtra>& list, bool only_changed) const {
  ReadLock lock(Fmrew);
  list.clear();
  for (const RprogressExtra& e : Fextras)
    if (!only_changed || e.changed) list.push_back(e);
  return !list.empty();
}

bool TSilentProgressInstance::have_parent_progress(IProgressInstancePtr& parent) const {
  ReadLock lock(Fmrew);
  parent = Fnmparent_progress;
  return parent != nullptr;
}

bool TSilentProgressInstance::post_message(std::string_view id, IInterfacePtr bag) {
  {
    WriteLock lock(Fmrew);
    auto it = Fcustom_messages.find(id);
    if (it == Fcustom_messages.end())
      Fcustom_messages.emplace(std::string(id), std::move(bag));
    else
      it->second = std::move(bag);
    Fchanges.include(EProgressChange::progress_msg_changed);
  }
  pump_messages();
  return true;
}

bool TSilentProgressInstance::find_message(std::string_view id, const TMessageTest& supports, IInterfacePtr& out,
                                           bool and_remove) {
  WriteLock lock(Fmrew);
  auto it = Fcustom_messages.find(id);
  if (it == Fcustom_messages.end() || !it->second || !supports(it->second)) return false;
  out = it->second;
  if (and_remove) Fcustom_messages.erase(it);
  return true;
}

std::vector<IInterfacePtr> TSilentProgressInstance::interface_candidates() const {
  std::vector<IInterfacePtr> result;
  {
    ReadLock lock(Fmrew);
    if (auto display = Fnmdisplay_adapter.lock()) result.push_back(std::move(display));
  }
  result.push_back(std::const_pointer_cast<TSilentProgressInstance>(shared_from_this()));
  return result;
}

void TSilentProgressInstance::on_display_shown(const IprogressFormPtr& display) {
  WriteLock lock(Fmrew);
  switch (Fstate) {
    case EprogressState::progress_state_detached:
      Fnmdisplay_adapter = display;
      Fstate = EprogressState::progress_state_showing;
      break;
    case EprogressState::progress_state_pre_show:
    case EprogressState::progress_state_showing:
      Fstate = EprogressState::progress_state_showing;
      break;
    default:
      break;
  }
}

void TSilentProgressInstance::on_display_hidden(const IprogressFormPtr&) {
  WriteLock lock(Fmrew);
  Fstate = EprogressState::progress_state_terminated;
}

void TSilentProgressInstance::on_display_cancel() { cancel_progress(true); }

void TSilentProgressInstance::attach_to_display() {
  IprogressFormPtr display;
  {
    WriteLock lock(Fmrew);
    display = Fnmdisplay_adapter.lock();
    Fstate = display ? EprogressState::progress_state_pre_show : EprogressState::progress_state_detached;
  }
  if (!display) return;
  try {
    display->attach_progress(shared_from_this());
  } catch (...) {
    // The manager's lock is held here; a failing display must not end creation.
    log_progress_failure("Attaching to the display");
  }
}

// ---------------------------------------------------------------------------
// TProgressManager

TProgressManager::TProgressManager(TProgressClock clock)
    : Fclock(clock ? std::move(clock) : TProgressClock(progress_clock_now_ms)) {}

TProgressFormRef TProgressManager::parent_form() const {
  ReadLock lock(Fmrew);
  return Fparent_form.lock();
}

ISystemTaskbarPtr TProgressManager::system_taskbar() const {
  ReadLock lock(Fmrew);
  return Fsystem_taskbar;
}

IprogressFormPtr TProgressManager::display_adapter() const {
  ReadLock lock(Fmrew);
  return Fdisplay_adapter;
}

IProgressInstancePtr TProgressManager::current_progress() const {
  ReadLock lock(Fmrew);
  return Fcurrent_progress.lock();
}

bool TProgressManager::have_current_progress(IProgressInstancePtr& progress) const {
  progress = current_progress();
  return progress != nullptr;
}

void TProgressManager::set_display_adapter(IprogressFormPtr display) {
  WriteLock lock(Fmrew);
  Fdisplay_adapter = std::move(display);
}

void TProgressManager::set_parent_form(TProgressFormRef form, ISystemTaskbarPtr taskbar) {
  WriteLock lock(Fmrew);
  Fparent_form = form;
  Fsystem_taskbar = std::move(taskbar);
}

IProgressInstancePtr TProgressManager::new_progress(std::string_view title, SProgressDisplayOptions options,
                                                    uint32_t show_delay_ms) {
  WriteLock lock(Fmrew);
  TSilentProgressInstance::TInit init;
  init.manager = weak_from_this();
  init.clock = Fclock;
  init.parent = Fcurrent_progress.lock();
  init.display = Fdisplay_adapter;
  init.form = Fparent_form.lock();
  init.taskbar = Fsystem_taskbar;
  init.options = options;
  init.title = std::string(title);
  if (auto parent = std::dynamic_pointer_cast<TSilentProgressInstance>(init.parent)) {
    // A child of an already visible progress is visible at once.
    init.showtime = parent->showtime();
  } else {
    init.showtime.start_ms = Fclock();
    init.showtime.timeout_ms = std::min(show_delay_ms, kMaxProgressShowDelayMs);
  }
  auto instance = std::make_shared<TSilentProgressInstance>(std::move(init));
  instance->attach_to_display();
  Fcurrent_progress = instance;
  Fcurrent_identity = instance.get();
  return instance;
}

void TProgressManager::instance_ended(const IProgressInstance* instance, const IProgressInstancePtr& parent) {
  WriteLock lock(Fmrew);
  if (Fcurrent_identity != instance) return;
  Fcurrent_progress = parent;
  Fcurrent_identity = parent.get();
}

// ---------------------------------------------------------------------------

IProgressManagerPtr get_progress_manager() {
  static const std::shared_ptr<TProgressManager> manager = std::make_shared<TProgressManager>();
  return manager;
}

IProgressInstancePtr new_progress(std::string_view title, SProgressDisplayOptions options, uint32_t show_delay_ms) {
  return get_progress_manager()->new_progress(title, options, show_delay_ms);
}

bool get_current_progress(IProgressInstancePtr& progress) {
  return get_progress_manager()->have_current_progress(progress);
}

}  // namespace qel
