#include "filter_test_types.h"

#include <memory>

namespace qel {

QEL_CLASS_PROPS(TProbeStyle) { return {QEL_P(size), QEL_P(face)}; }
QEL_CLASS_PROPS(TProbeKnot) { return {QEL_P(GaindB), QEL_P(LeveldB)}; }
QEL_CLASS_PROPS(TProbeKnots) { return {}; }
QEL_CLASS_PROPS(Tprobe_filter) {
  return {QEL_PGS(level, level, set_level),   QEL_PGS(colour, colour, set_colour),
          QEL_PGS(ratio, ratio, set_ratio),   QEL_PGS(caption, caption, set_caption),
          QEL_PGS(mode, mode, set_mode),      QEL_PGS(flags, flags, set_flags),
          QEL_PGS(style, style, set_style),   QEL_PGS(knots, knots, set_knots)};
}
QEL_CLASS_PROPS(Tvideo_watermark_filter) { return {QEL_P(image)}; }
QEL_CLASS_PROPS(Tsampler) { return {QEL_P(rate)}; }
QEL_CLASS_PROPS(Tbare_filter) { return {}; }
QEL_CLASS_PROPS(Ttone_filter) { return {QEL_P(pitch)}; }
QEL_CLASS_PROPS(Tprobe_chain) {
  return {QEL_P(padding_method), QEL_P(final_width), QEL_P(final_display_aspect_ratio)};
}

void Tprobe_filter::Reset() {
  Tfilter_base::Reset();
  std::lock_guard lock(monitor());
  Flevel = 0;
  Fcolour = 0;
  Fratio = 1;
  Fcaption.clear();
  Fmode = pmFast;
  Fflags = {};
}

void Tprobe_filter::count_result(Efilter_result r, int64_t ticks) {
  std::lock_guard lock(monitor());
  ++FStats[r];
  FTicks += ticks;
}

Tfilter_pool* Tprobe_chain::pool() const {
  static Tfilter_pool pool = [] {
    Tfilter_pool p;
    p.register_filter<Tsampler>();
    return p;
  }();
  return &pool;
}

void fill_probe_chain(Tfilter_chain& chain) {
  chain.Add(std::make_unique<Tprobe_filter>());
  chain.Add(std::make_unique<Tprobe_filter>());
  chain.Add(std::make_unique<Tvideo_watermark_filter>());
  chain.Add(std::make_unique<Ttone_filter>());
  chain.Add(std::make_unique<Tbare_filter>());
}

}  // namespace qel
