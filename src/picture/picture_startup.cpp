#include "picture/picture_startup.h"

#include "picture/qelpicture_base.h"

namespace qel {

void picture_startup() { qelpicture_process_marker(); }

}  // namespace qel
