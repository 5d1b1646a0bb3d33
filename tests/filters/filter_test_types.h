// Filters and chains for the filter-framework tests and the configuration
// fuzz target: between them they publish every property kind the
// configuration text carries.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/U_enhanced_collections.h"
#include "core/rtl_enum_set.h"
#include "filters/U_FilteringBase.h"

namespace qel {

enum EProbeMode : uint8_t { pmNone, pmFast, pmBest };
QEL_ENUM(EProbeMode, pmNone, pmFast, pmBest);

enum EProbeFlag : uint8_t { pfBold, pfItalic, pfUnderline };
QEL_ENUM(EProbeFlag, pfBold, pfItalic, pfUnderline);
using TProbeFlags = TSet<EProbeFlag, uint8_t>;

// A nested object written as "style(size=.., face='..')".
class TProbeStyle : public TObject {
  QEL_CLASS(TProbeStyle, TObject)

 public:
  int32_t size = 10;
  std::string face = "Sans";
};

class TProbeKnot : public TCollectionItem {
  QEL_CLASS(TProbeKnot, TCollectionItem)

 public:
  float GaindB = 0;
  float LeveldB = 0;
};

class TProbeKnots : public TGenericCollection<TProbeKnot> {
  QEL_CLASS(TProbeKnots, TCollection)
};

// Every property kind; setters take the monitor and mark the filter dirty on
// a change, as real filters do.
class Tprobe_filter : public Tfilter_base {
  QEL_CLASS(Tprobe_filter, Tfilter_base)

 public:
  int32_t level() const { return Flevel; }
  void set_level(int32_t v) { store(Flevel, v); }
  uint32_t colour() const { return Fcolour; }
  void set_colour(uint32_t v) { store(Fcolour, v); }
  double ratio() const { return Fratio; }
  void set_ratio(double v) { store(Fratio, v); }
  std::string caption() const { return Fcaption; }
  void set_caption(std::string v) { store(Fcaption, v); }
  EProbeMode mode() const { return Fmode; }
  void set_mode(EProbeMode v) { store(Fmode, v); }
  TProbeFlags flags() const { return Fflags; }
  void set_flags(TProbeFlags v) { store(Fflags, v); }
  // Owned sub-objects: a text is read into them in place.
  TProbeStyle* style() const { return const_cast<TProbeStyle*>(&Fstyle); }
  void set_style(TProbeStyle*) {}
  TProbeKnots* knots() const { return const_cast<TProbeKnots*>(&Fknots); }
  void set_knots(TProbeKnots*) {}

  void Reset() override;
  void clear_dirty() { FDirty = false; }
  // Counts a result as a processing stage would.
  void count_result(Efilter_result r, int64_t ticks);

 private:
  template <class T>
  void store(T& field, const T& value) {
    std::lock_guard lock(monitor());
    if (field == value) return;
    field = value;
    FDirty = true;
  }

  int32_t Flevel = 0;
  uint32_t Fcolour = 0;
  double Fratio = 1;
  std::string Fcaption;
  EProbeMode Fmode = pmFast;
  TProbeFlags Fflags;
  TProbeStyle Fstyle;
  TProbeKnots Fknots;
};

// Named so that its section is "filter.video_watermark#0".
class Tvideo_watermark_filter : public Tfilter_base {
  QEL_CLASS(Tvideo_watermark_filter, Tfilter_base)

 public:
  std::string image;
};

// A class the test pool can create from a section ("filter.sampler#0").
class Tsampler : public Tfilter_base {
  QEL_CLASS(Tsampler, Tfilter_base)

 public:
  int32_t rate = 0;
};

// No published property: its section is "filter.bare#0()".
class Tbare_filter : public Tfilter_base {
  QEL_CLASS(Tbare_filter, Tfilter_base)
};

// "Ttone_filter" loses its leading "t" after "_filter": "filter.one".
class Ttone_filter : public Tfilter_base {
  QEL_CLASS(Ttone_filter, Tfilter_base)

 public:
  int32_t pitch = 0;
};

// A chain class with published properties of its own and a pool holding Tsampler.
class Tprobe_chain : public Tfilter_chain {
  QEL_CLASS(Tprobe_chain, Tfilter_chain)

 public:
  std::string padding_method;
  int32_t final_width = 0;
  double final_display_aspect_ratio = 0;

  Tfilter_pool* pool() const override;
};

// A chain of the filters above in a fixed order: probe, probe, watermark,
// tone, bare.
void fill_probe_chain(Tfilter_chain& chain);

}  // namespace qel
