#include "picture/picture_startup.h"

#include "picture/U_AllResamplers.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/U_ColorSpaceConversion_simd.h"
#include "picture/U_QelResamplers.h"
#include "picture/blender_lowlevel.h"
#include "picture/qelpicture_base.h"

namespace qel {

void picture_startup() {
  install_cpu_variants();
  SelectLineProcs();
  color_simd::SelectColorRowProcs();
  color_space_conversion_startup();
  load_scaler_libraries();
  qelpicture_process_marker();
}

}  // namespace qel
