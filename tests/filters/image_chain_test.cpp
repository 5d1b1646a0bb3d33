// The per-stream picture chain: its filters and configuration text, the
// final geometry and sample aspect, failures, and settings changed from
// another thread while pictures pass (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "filters/U_ImgFilterBase.h"
#include "image_test_support.h"

namespace qel {
namespace {

using test::make_picture;

TQelPictureBase grey_picture(int32_t w, int32_t h, AVPixelFormat fmt) {
  TQelPictureBase p = make_picture(w, h, fmt);
  for (int32_t n = 0; n < picture_plane_count(p); ++n)
    for (int32_t r = 0; r < picture_plane_rows(p, n); ++r)
      std::memset(picture_row(p, n, r), n == 0 ? 16 + (r & 127) : 128, static_cast<size_t>(picture_plane_bytes(p, n)));
  p.pixel_aspect_ratio = 1;
  return p;
}

TEST(ImageChain, FreshChainKeepsTheSizeAndConvertsToYuv420p) {
  image_filters_startup();
  TGpImageFilter chain;
  ASSERT_EQ(6, chain.count());
  ASSERT_NE(nullptr, chain.WaterMark());
  EXPECT_FALSE(chain.WaterMark()->Enabled());  // no watermark until an image is set
  TQelPictureBase in = grey_picture(1920, 1080, AV_PIX_FMT_YUV422P);
  const TQelPictureBase out = chain.process(in);
  EXPECT_EQ(1920, out.width);
  EXPECT_EQ(1080, out.height);
  EXPECT_EQ(AV_PIX_FMT_YUV420P, out.pixel_format);
  EXPECT_EQ(0, out.pixel_aspect_ratio);  // no display aspect set
  EXPECT_EQ(1920, chain.final_width());
  EXPECT_EQ(1080, chain.final_height());
  EXPECT_EQ(1920, chain.input_width());
  in.free_data(true);
}

TEST(ImageChain, DisplayAndSampleAspect) {
  TGpImageFilter chain;
  chain.set_final_width(720);
  chain.set_final_height(576);
  chain.set_final_display_aspect_ratio(16.0 / 9);
  TQelPictureBase in = grey_picture(720, 576, AV_PIX_FMT_YUV420P);
  in.set_interlaced(true);
  const TQelPictureBase out = chain.process(in);
  EXPECT_NEAR(64.0 / 45, out.pixel_aspect_ratio, 1e-12);
  EXPECT_FALSE(out.is_interlaced());  // deinterlaced by default
  chain.set_final_sample_aspect_ratio(16.0 / 15);
  EXPECT_NEAR(4.0 / 3, chain.final_display_aspect_ratio(), 1e-12);
  EXPECT_NEAR(16.0 / 15, chain.final_sample_aspect_ratio(), 1e-12);
  // Without a final height there is nothing to derive a display aspect from.
  TGpImageFilter empty;
  empty.set_final_sample_aspect_ratio(16.0 / 15);
  EXPECT_EQ(0, empty.final_display_aspect_ratio());
  EXPECT_EQ(1, empty.final_sample_aspect_ratio());
  in.free_data(true);
}

TEST(ImageChain, PaddingMethodSet) {
  TGpImageFilter chain;
  EXPECT_EQ(IPM_AUTO, chain.padding_method_set());
  chain.set_padding_method("letterbox");
  EXPECT_EQ(IPM_LETTERBOX, chain.padding_method_set());
  chain.set_padding_method("nonsense");
  EXPECT_EQ(IPM_AUTO, chain.padding_method_set());
  EXPECT_EQ("Letterbox", padding_method_display_name(IPM_LETTERBOX));
}

TEST(ImageChain, ConfigurationTextRoundTrips) {
  TGpImageFilter chain;
  const std::string fresh = chain.GetConfig();
  EXPECT_TRUE(fresh.starts_with(
      "(padding_method='', final_width=0, final_height=0, final_display_aspect_ratio=0);\r\nfilter.scale#0("))
      << fresh;
  size_t at = 0;
  for (const char* section : {"filter.scale#0(", "filter.deinterlace#0(mode=DEINTERLACE_FFMEG)", "filter.rotate#0(",
                              "filter.equalizer#0(contrast=1, brightness=0, saturation=1, gamma=1, gamma_weight=1, "
                              "red_gamma=1, green_gamma=1, blue_gamma=1)",
                              "filter.convolution#0("}) {
    const size_t found = fresh.find(section, at);
    ASSERT_NE(std::string::npos, found) << section;
    at = found;
  }
  chain.set_padding_method("letterbox");
  chain.set_final_width(720);
  chain.set_final_height(576);
  chain.set_final_display_aspect_ratio(4.0 / 3);
  chain.deinterlace()->set_mode(DEINTERLACE_X);
  chain.rotate()->set_rotation(ROTATE_LEFT);
  chain.equalize()->set_contrast(1.25);
  chain.ConvolutionFilter()->set_matrix_preset("Sharpen medium");
  chain.ConvolutionFilter()->set_intensity(0.5f);
  chain.Scale()->set_pad_color(0x102030);
  const std::string text = chain.GetConfig();
  EXPECT_TRUE(text.starts_with(
      "(padding_method='letterbox', final_width=720, final_height=576, final_display_aspect_ratio=1.3333333333333333);"))
      << text;
  TGpImageFilter copy;
  copy.SetConfig(text);
  EXPECT_EQ(text, copy.GetConfig());
  EXPECT_EQ(DEINTERLACE_X, copy.deinterlace()->mode());
  EXPECT_EQ("Sharpen medium", copy.ConvolutionFilter()->preset().preset_name);
  const std::vector<std::string> lines = copy.description();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("- Upscale filter: ", lines[0]);
  EXPECT_EQ("- Fit method: letterbox", lines[2]);
}

TEST(ImageChain, AFailingScaleLeavesTheInputAndAVProcessCopies) {
  TGpImageFilter chain;
  chain.set_final_width(30000);
  chain.set_final_height(30000);  // more than a picture may hold
  TQelPictureBase in = grey_picture(64, 48, AV_PIX_FMT_YUV420P);
  in.set_interlaced(true);
  TQelPictureBase out = chain.process(in);
  EXPECT_EQ(in.data[0], out.data[0]);
  EXPECT_TRUE(out.is_interlaced());  // nothing after the scale filter ran
  EXPECT_EQ(1u, chain.Scale()->stats(prError));
  // Nothing produces output: AVProcess gives an owned copy.
  TGpImageFilter plain;
  plain.Scale()->set_Enabled(false);
  in.set_interlaced(false);
  TQelPictureBase copy;
  copy.init();
  EXPECT_TRUE(plain.AVProcess(in, copy));
  EXPECT_TRUE(copy.own_buffer);
  EXPECT_NE(in.data[0], copy.data[0]);
  EXPECT_EQ(test::raw_of(in), test::raw_of(copy));
  // With output: a view.
  TQelPictureBase view;
  view.init();
  in.set_interlaced(true);
  EXPECT_TRUE(plain.AVProcess(in, view));
  EXPECT_FALSE(view.own_buffer);
  EXPECT_FALSE(view.is_interlaced());
  copy.free_data(true);
  in.free_data(true);
}

// A conversion thread runs pictures through the chain while another thread
// changes every kind of setting; run under ThreadSanitizer.
TEST(ImageChainThreaded, SettingsChangeWhilePicturesPass) {
  TGpImageFilter chain;
  chain.ConvolutionFilter()->set_workers(2);
  TQelPictureBase in = grey_picture(96, 256, AV_PIX_FMT_YUV420P);
  in.set_interlaced(true);
  std::atomic<bool> done{false};
  std::thread converter([&] {
    for (int i = 0; i < 60; ++i) {
      const TQelPictureBase out = chain.process(in);
      EXPECT_FALSE(out.is_empty());
    }
    done = true;
  });
  const char* presets[] = {"Sharpen light", "Blur medium", "", "Edge detection Sobel"};
  for (int i = 0; !done; ++i) {
    chain.equalize()->set_contrast(1 + (i % 4) * 0.1);
    chain.ConvolutionFilter()->set_matrix_preset(presets[i % 4]);
    chain.ConvolutionFilter()->set_intensity(i % 3 ? 1.0f : 0.5f);
    chain.deinterlace()->set_mode(static_cast<E_Deinterlace>(i % 6));
    chain.rotate()->set_rotation(static_cast<EImageRotation>(i % 4));
    chain.set_final_display_aspect_ratio(i % 2 ? 16.0 / 9 : 4.0 / 3);
    chain.set_final_width(i % 2 ? 96 : 64);
    chain.set_final_height(i % 2 ? 256 : 128);
    chain.set_padding_method(i % 2 ? "letterbox" : "panscan");
    (void)chain.description();
    (void)chain.GetConfig();
    std::this_thread::yield();
  }
  converter.join();
  in.free_data(true);
}

}  // namespace
}  // namespace qel
