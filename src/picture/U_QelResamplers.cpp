// The fifteen resampling kernels and their class table. Squares and cubes are
// held in single precision, the rest is computed in double precision.
#include <cmath>
#include <numbers>

#include "core/rtl_format.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_QelResamplers.h"

namespace qel {

QEL_CLASS_PROPS(TQelBoxKernel) { return {}; }
QEL_CLASS_PROPS(TQelFastBoxKernel) { return {}; }
QEL_CLASS_PROPS(TQelLinearKernel) { return {}; }
QEL_CLASS_PROPS(TQelFastLinearKernel) { return {}; }
QEL_CLASS_PROPS(TQelCosineKernel) { return {}; }
QEL_CLASS_PROPS(TQelSplineKernel) { return {}; }
QEL_CLASS_PROPS(TQelMitchellKernel) { return {}; }
QEL_CLASS_PROPS(TQelCubicKernel) { return {QEL_PGS(Coeff, Coeff, SetCoeff)}; }
QEL_CLASS_PROPS(TQelHermiteKernel) { return {QEL_PGS(Bias, Bias, SetBias), QEL_PGS(Tension, Tension, SetTension)}; }
QEL_CLASS_PROPS(TQelWindowedSincKernel) { return {QEL_PGS(Width, WidthParam, SetWidth)}; }
QEL_CLASS_PROPS(TQelLanczosKernel) { return {}; }
QEL_CLASS_PROPS(TQelGaussianKernel) { return {QEL_PGS(Sigma, Sigma, SetSigma)}; }
QEL_CLASS_PROPS(TQelBlackmanKernel) { return {}; }
QEL_CLASS_PROPS(TQelHannKernel) { return {}; }
QEL_CLASS_PROPS(TQelHammingKernel) { return {}; }
QEL_CLASS_PROPS(TQELSinshKernel) { return {QEL_PGS(Coeff, Coeff, SetCoeff), QEL_PGS(Width, WidthParam, SetWidth)}; }

namespace {

constexpr double kPi = std::numbers::pi;

// sin(y) / y with y = pi v rounded to single precision; 1 at 0.
double sinc(double v) {
  if (v == 0) return 1;
  const float y = static_cast<float>(kPi * v);
  return std::sin(static_cast<double>(y)) / y;
}

}  // namespace

float TQelBoxKernel::Filter(float value) const { return value >= -0.5f && value <= 0.5f ? 1.0f : 0.0f; }

float TQelLinearKernel::Filter(float value) const {
  if (value < -1) return 0;
  if (value < 0) return value + 1;
  if (value < 1) return 1 - value;
  return 0;
}

float TQelCosineKernel::Filter(float value) const {
  const double a = std::fabs(value);
  return a < 1 ? static_cast<float>((std::cos(kPi * value) + 1) / 2) : 0.0f;
}

float TQelSplineKernel::Filter(float value) const {
  const float a = std::fabs(value);
  const float a2 = a * a;
  const float a3 = a2 * a;
  if (a < 1) return static_cast<float>(0.5 * a3 - a2 + 2.0 / 3.0);
  if (a < 2) {
    const float b = 2 - a;
    const float b3 = b * b * b;
    return static_cast<float>(b3 / 6.0);
  }
  return 0;
}

float TQelMitchellKernel::Filter(float value) const {
  const float a = std::fabs(value);
  const float a2 = a * a;
  const float a3 = a2 * a;
  if (a < 1) return static_cast<float>((7.0 * a3 - 12.0 * a2 + 16.0 / 3.0) / 6.0);
  if (a < 2) return static_cast<float>((-7.0 / 3.0 * a3 + 12.0 * a2 - 20.0 * a + 32.0 / 3.0) / 6.0);
  return 0;
}

std::string TQelCubicKernel::GetName() const { return Format("Bicubic Coeff = %.1f", {static_cast<double>(FCoeff)}); }

float TQelCubicKernel::Filter(float value) const {
  const float a = std::fabs(value);
  const float a2 = a * a;
  const float a3 = a2 * a;
  const double c = FCoeff;
  if (a < 1) return static_cast<float>((c + 2) * a3 - (c + 3) * a2 + 1);
  if (a < 2) return static_cast<float>(c * (a3 - 5.0 * a2 + 8.0 * a - 4));
  return 0;
}

std::string TQelHermiteKernel::GetName() const {
  return Format("Hermite, Biais %.1f, Tension %.1f", {static_cast<double>(FBias), static_cast<double>(FTension)});
}

float TQelHermiteKernel::Filter(float value) const {
  const double T = (1.0 - FTension) * 0.5;
  const double t1 = (1.0 + FBias) * T;
  const double t2 = (1.0 - FBias) * T;
  const double fi = std::floor(static_cast<double>(value));
  const float t = static_cast<float>(std::fabs(fi - value));
  const float t2p = t * t;
  const float t3 = t2p * t;
  const double c = -2.0 * t3 + 3.0 * t2p;
  const double p = static_cast<double>(t3) - 2.0 * t2p + t;
  const double q = static_cast<double>(t3) - t2p;
  switch (static_cast<int64_t>(fi)) {
    case -2: return static_cast<float>(q * t2);
    case -1: return static_cast<float>(c + p * t2 + q * (t1 - t2));
    case 0: return static_cast<float>((1 - c) + p * (t1 - t2) - q * t1);
    case 1: return static_cast<float>(-p * t1);
    default: return 0;
  }
}

float TQelWindowedSincKernel::Filter(float value) const {
  const float a = std::fabs(value);
  if (a < FWidth) return static_cast<float>(sinc(a) * WindowValue(a));
  return 0;
}

float TQelLanczosKernel::WindowValue(float value) const { return static_cast<float>(sinc(value / FWidth)); }

float TQelGaussianKernel::WindowValue(float value) const {
  const double x2 = static_cast<double>(value) * value;
  return static_cast<float>(std::pow(2.0, -x2 / FSigma));
}

float TQelBlackmanKernel::WindowValue(float value) const {
  const float y = static_cast<float>(kPi * value / FWidth);
  return static_cast<float>(0.42 + 0.5 * std::cos(static_cast<double>(y)) + 0.08 * std::cos(2.0 * y));
}

float TQelHannKernel::WindowValue(float value) const {
  return static_cast<float>(0.5 + 0.5 * std::cos(kPi * value / FWidth));
}

float TQelHammingKernel::WindowValue(float value) const {
  return static_cast<float>(0.54 + 0.46 * std::cos(kPi * value / FWidth));
}

float TQELSinshKernel::Filter(float value) const {
  if (value == 0) return 1;
  const double c = FCoeff;
  // At c = 0 the quotient is 0 / 0; its limit there is the plain sinc.
  if (c == 0) return static_cast<float>(std::sin(kPi * value) / (kPi * value));
  return static_cast<float>(c * std::sin(kPi * value) / std::sinh(c * kPi * value));
}

namespace {

template <class K>
std::unique_ptr<TQelKernelBase> make_kernel() {
  return std::make_unique<K>();
}

}  // namespace

bool resampler_limited_range(const AVPixFmtDescriptor* desc) { return pixdesc_color_model(desc) == 2; }

const std::array<TQelKernelClass, kQelKernelClassCount>& qel_kernel_classes() {
  static const std::array<TQelKernelClass, kQelKernelClassCount> table{
      make_kernel<TQelBoxKernel>,      make_kernel<TQelFastBoxKernel>,  make_kernel<TQelLinearKernel>,
      make_kernel<TQelFastLinearKernel>, make_kernel<TQelCosineKernel>, make_kernel<TQelSplineKernel>,
      make_kernel<TQelMitchellKernel>, make_kernel<TQelCubicKernel>,    make_kernel<TQelHermiteKernel>,
      make_kernel<TQelLanczosKernel>,  make_kernel<TQelGaussianKernel>, make_kernel<TQelBlackmanKernel>,
      make_kernel<TQelHannKernel>,     make_kernel<TQelHammingKernel>,  make_kernel<TQELSinshKernel>,
  };
  return table;
}

}  // namespace qel
