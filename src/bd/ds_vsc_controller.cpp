#include "bd/ds_vsc_controller.h"

#include "core/progress_base.h"

namespace qel {

QEL_CLASS_PROPS(THdVsController) { return {QEL_P(MuxerMode), QEL_P(SilentMode)}; }

EHdError THdVsController::NotifyProgress(const std::string& name, EHDMessageType kind, EHdError state,
                                         int32_t val_int, int64_t val_int64) const {
  IProgressInstancePtr progress;
  if (SilentMode || !get_current_progress(progress)) return EHdError::hdOK;
  progress->post_message(kProgressMessageBagId, new_hd_message_bag(kind, name, state, val_int, val_int64, 0));
  switch (progress->cancel_type()) {
    case ECancelType::cancel_type_gui:
      return EHdError::hdUserAbort;
    case ECancelType::cancel_type_error:
      return EHdError::hdUnknownError;
    default:
      return EHdError::hdOK;
  }
}

}  // namespace qel
