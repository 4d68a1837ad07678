// The snapshots' PNG encoder against libpng (through cairo's reader): pictures that exercise
// every run length the encoder emits, rows repeated and not, noise, one pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvwin/driver.h"

namespace {

struct Reader {
  const std::vector<unsigned char>* data;
  size_t at = 0;
};

cairo_status_t Read(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data->data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// Encodes the picture, decodes it with libpng, and compares every pixel.
void RoundTrip(const std::vector<uint32_t>& px, int w, int h) {
  std::vector<unsigned char> png;
  ASSERT_TRUE(kvwin::EncodePng(px.data(), w, h, w * 4, &png));
  Reader reader{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(Read, &reader);
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(s), w);
  ASSERT_EQ(cairo_image_surface_get_height(s), h);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t got;
      std::memcpy(&got, data + y * stride + x * 4, 4);
      if ((got & 0xFFFFFF) != (px[static_cast<size_t>(y * w + x)] & 0xFFFFFF) && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_EQ(wrong, 0);
  cairo_surface_destroy(s);
}

TEST(PngEncoding, DecodesToThePictureForRunsOfEveryLengthNoiseAndRepeatedRows) {
  std::mt19937 random(7);
  // Runs of every length from 1 to 700 bytes (a run of n pixels is 3n - 2 zero bytes after
  // the Sub filter), each followed by a different colour; the high byte is ignored.
  {
    const int w = 97;
    std::vector<uint32_t> px;
    uint32_t colour = 0x112233;
    for (int len = 1; len <= 240; ++len) {
      for (int i = 0; i < len; ++i) px.push_back(colour | (random() & 0xFF000000u));
      colour = (colour * 2654435761u + 0x10101) & 0xFFFFFF;
    }
    px.resize((px.size() + w - 1) / w * w, colour);
    SCOPED_TRACE("runs");
    RoundTrip(px, w, static_cast<int>(px.size()) / w);
  }
  {
    // Noise: no run at all.
    const int w = 64, h = 40;
    std::vector<uint32_t> px(static_cast<size_t>(w * h));
    for (auto& p : px) p = random() & 0xFFFFFF;
    SCOPED_TRACE("noise");
    RoundTrip(px, w, h);
  }
  {
    // A window-like picture: flat areas, rows repeated, a few edges; and rows longer than the
    // longest match.
    const int w = 720, h = 300;
    std::vector<uint32_t> px(static_cast<size_t>(w * h), 0xF0F0F0);
    for (int y = 40; y < 80; ++y)
      for (int x = 10; x < 700; ++x) px[static_cast<size_t>(y * w + x)] = (x / 7) % 2 ? 0x000080 : 0xFFFFFF;
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(150 * w + x)] = 0x808080;
    SCOPED_TRACE("window");
    RoundTrip(px, w, h);
  }
  {
    SCOPED_TRACE("one pixel");
    RoundTrip({0xABCDEF}, 1, 1);
  }
  std::vector<unsigned char> png;
  uint32_t one = 0;
  EXPECT_FALSE(kvwin::EncodePng(nullptr, 1, 1, 4, &png));
  EXPECT_FALSE(kvwin::EncodePng(&one, 0, 1, 4, &png));
  EXPECT_FALSE(kvwin::EncodePng(&one, 2, 1, 4, &png));  // a row longer than its stride
}

}  // namespace
