// The picture chains: the generic chain, the chain's middle filters and the
// per-stream chain with its final geometry.
#include <cmath>

#include "filters/U_ImgFilterBase.h"

namespace qel {

QEL_CLASS_PROPS(Timage_filter_Chain) { return {}; }
QEL_CLASS_PROPS(TLesserGpImageFilter) { return {}; }
QEL_CLASS_PROPS(TGpImageFilter) {
  return {QEL_PGS(padding_method, padding_method, set_padding_method),
          QEL_PGS(final_width, final_width, set_final_width),
          QEL_PGS(final_height, final_height, set_final_height),
          QEL_PGS(final_display_aspect_ratio, final_display_aspect_ratio, set_final_display_aspect_ratio)};
}

namespace {

// The chain's list locked while it lives.
class TListLock {
 public:
  explicit TListLock(const Tfilter_chain& chain) : Fchain(chain), Flist(chain.lock_list()) {}
  ~TListLock() { Fchain.unlock_list(); }
  TListLock(const TListLock&) = delete;
  TListLock& operator=(const TListLock&) = delete;
  const Tfilter_chain::TFilterList& list() const { return Flist; }

 private:
  const Tfilter_chain& Fchain;
  const Tfilter_chain::TFilterList& Flist;
};

// Different, a NaN on either side included.
bool differs(double a, double b) { return !(a == b); }

}  // namespace

// ---------------------------------------------------------------------------

TQelPictureBase Timage_filter_Chain::process(const TQelPictureBase& in, void* extradata) {
  TQelPictureBase result = in;
  result.own_buffer = false;
  TListLock lock(*this);
  for (const auto& f : lock.list()) {
    auto* filter = dynamic_cast<Timage_filter_base*>(f.get());
    if (filter != nullptr && filter->process(result, extradata) == prError) break;
  }
  return result;
}

TLesserGpImageFilter::TLesserGpImageFilter() {
  auto deinterlace = std::make_unique<Tdeinterlace_filter>();
  Fdeinterlace = deinterlace.get();
  Add(std::move(deinterlace));
  auto rotate = std::make_unique<Trotate_filter>();
  Frotate = rotate.get();
  Add(std::move(rotate));
  auto equalize = std::make_unique<Tequalizer_filter>();
  Fequalize = equalize.get();
  Add(std::move(equalize));
  auto convolution = std::make_unique<Tconvolution_filter>();
  FConvolutionFilter = convolution.get();
  Add(std::move(convolution));
}

// ---------------------------------------------------------------------------

TGpImageFilter::TGpImageFilter() {
  auto scale = std::make_unique<Tscale_filter>();
  FScale = scale.get();
  Insert(std::move(scale), 0);
  std::unique_ptr<Tfilter_base> made = image_filter_pool().create_filter("TVideo_Watermark");
  if (auto* watermark = dynamic_cast<Timage_filter_base*>(made.get())) {
    FWatermark = watermark;
    Add(std::move(made));
  }
  FScale->set_width(0);
  FScale->set_height(0);
}

int32_t TGpImageFilter::input_width() const {
  TListLock lock(*this);
  return Finput_width;
}

int32_t TGpImageFilter::input_height() const {
  TListLock lock(*this);
  return Finput_height;
}

std::string TGpImageFilter::padding_method() const { return FScale->padding_method(); }

void TGpImageFilter::set_padding_method(std::string v) {
  if (v == FScale->padding_method()) return;
  FScale->set_padding_method(std::move(v));
  Fchanged = true;
}

int32_t TGpImageFilter::final_width() const { return FScale->width(); }

void TGpImageFilter::set_final_width(int32_t v) {
  if (v == FScale->width()) return;
  FScale->set_width(v);
  Fchanged = true;
}

int32_t TGpImageFilter::final_height() const { return FScale->height(); }

void TGpImageFilter::set_final_height(int32_t v) {
  if (v == FScale->height()) return;
  FScale->set_height(v);
  Fchanged = true;
}

double TGpImageFilter::final_display_aspect_ratio() const { return FScale->final_display_aspect_ratio(); }

void TGpImageFilter::set_final_display_aspect_ratio(double v) {
  if (!differs(v, FScale->final_display_aspect_ratio())) return;
  FScale->set_final_display_aspect_ratio(v);
  Fchanged = true;
}

double TGpImageFilter::final_sample_aspect_ratio() const { return FScale->final_sample_aspect_ratio(); }

void TGpImageFilter::set_final_sample_aspect_ratio(double v) {
  const int32_t w = final_width(), h = final_height();
  if (h == 0) return;
  set_final_display_aspect_ratio(v * w / h);
}

EImgPaddingMethod TGpImageFilter::padding_method_set() const {
  return padding_method_from_key(FScale->padding_method());
}

bool TGpImageFilter::set_output_colorspace(AVColorRange range, AVColorPrimaries primaries,
                                           AVColorTransferCharacteristic trc, AVColorSpace space,
                                           AVChromaLocation location) {
  if (FScale == nullptr) return false;
  FScale->set_out_color_range(range);
  FScale->set_out_color_primaries(primaries);
  FScale->set_out_color_trc(trc);
  FScale->set_out_colorspace(space);
  FScale->set_out_chroma_location(location);
  return true;
}

bool TGpImageFilter::update_mastering_display(const AVFrame* frame) {
  if (FScale == nullptr) return false;
  const std::shared_ptr<IScaler> s = FScale->scaler();
  return s != nullptr && s->update_mastering_display(frame);
}

void TGpImageFilter::compute_filter(int32_t width, int32_t height, double sample_aspect) {
  TListLock lock(*this);
  const bool changed = width != Finput_width || height != Finput_height ||
                       differs(sample_aspect, Finput_sample_aspect_ratio) ||
                       (rotate() != nullptr && rotate()->enabled_dirty()) ||
                       FScale->enabled_dirty() || (FWatermark != nullptr && FWatermark->enabled_dirty()) ||
                       Fchanged;
  if (!changed) return;
  if (final_width() == 0) set_final_width(width);
  if (final_height() == 0) set_final_height(height);
  Finput_width = width;
  Finput_height = height;
  Finput_sample_aspect_ratio = sample_aspect;
  Fchanged = false;
}

bool TGpImageFilter::run_filters(TQelPictureBase& result) {
  bool produced = false;
  TListLock lock(*this);
  compute_filter(result.width, result.height, result.pixel_aspect_ratio);
  for (const auto& f : lock.list()) {
    auto* filter = dynamic_cast<Timage_filter_base*>(f.get());
    if (filter == nullptr) continue;
    const Efilter_result r = filter->process(result, nullptr);
    if (r == prOk) produced = true;
    if (r == prError) break;
  }
  return produced;
}

TQelPictureBase TGpImageFilter::process(const TQelPictureBase& in, void*) {
  TQelPictureBase result = in;
  result.own_buffer = false;
  run_filters(result);
  const double dar = FScale->final_display_aspect_ratio();
  result.pixel_aspect_ratio = (result.width == 0 || dar == 0 || std::isnan(dar))
                                  ? 0
                                  : dar * result.height / result.width;
  return result;
}

bool TGpImageFilter::AVProcess(const TQelPictureBase& in, TQelPictureBase& out) {
  TQelPictureBase result = in;
  result.own_buffer = false;
  if (run_filters(result)) {
    out.free_data(false);
    out = result;
  } else
    out.AssignFromQELPict(in);
  return true;
}

}  // namespace qel
