#include "text/text_startup.h"

#include <memory>

#include "text/color_quantizer.h"

namespace qel {

void text_startup() { register_quantizer_factory(std::make_shared<TOctreequantizerFactory>(), true); }

}  // namespace qel
