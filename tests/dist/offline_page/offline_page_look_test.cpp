#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/dist/offline_page/offline_page_view.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"

namespace corvale::testing {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

Rgb pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  std::uint32_t argb;
  std::memcpy(&argb, row + 4 * x, sizeof argb);
  return Rgb{static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
             static_cast<int>(argb & 0xff)};
}

bool near(Rgb a, Rgb b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

::testing::AssertionResult looks_like(Rgb actual, Rgb expected) {
  if (near(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "rgb(" << actual.r << ", " << actual.g << ", " << actual.b << ") instead of rgb("
         << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

struct Scheme {
  const char* name;
  bool dark;
  Rgb background, card, muted;
};

const Rgb kAccent{0x25, 0x7a, 0x7d};

std::string css(Rgb c) {
  return "rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
         ")";
}

// Shows the page in one colour scheme, saves the picture and checks its layout: the centred
// card at most 420 px wide, the accent strip along its top edge, the status line's height.
void check_look(const Scheme& scheme, const std::filesystem::path& out_dir) {
  SCOPED_TRACE(scheme.name);
  OfflinePageView page(local_policy("http://127.0.0.1:1"), scheme.dark);
  page.resize(900, 700);
  page.load(offline_address("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_TRUE(page.wait_for_statuses(2, 10s));
  EXPECT_EQ(page.eval("getComputedStyle(document.body).backgroundColor"), css(scheme.background));
  EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('status')).color"),
            css(scheme.muted));
  spin_for(300ms);  // let the last frame reach the screen

  cairo_surface_t* shot = page.snapshot();
  ASSERT_NE(shot, nullptr);
  const auto file = out_dir / (std::string("offline-") + scheme.name + ".png");
  EXPECT_EQ(cairo_surface_write_to_png(shot, file.c_str()), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(shot);
  const int height = cairo_image_surface_get_height(shot);
  EXPECT_TRUE(looks_like(pixel(shot, 4, 4), scheme.background));

  // The strip: the first accent-coloured run down the middle column.
  const int mid = width / 2;
  int top = 0;
  while (top < height && !near(pixel(shot, mid, top), kAccent)) ++top;
  ASSERT_LT(top, height) << "no accent strip";
  int bottom = top;
  while (bottom < height && near(pixel(shot, mid, bottom), kAccent)) ++bottom;
  EXPECT_NEAR(bottom - top, 6, 1);
  const int y = (top + bottom) / 2;
  int left = mid, right = mid;
  while (left > 0 && near(pixel(shot, left - 1, y), kAccent)) --left;
  while (right < width - 1 && near(pixel(shot, right + 1, y), kAccent)) ++right;
  const int strip = right - left + 1;
  EXPECT_GE(strip, 412);
  EXPECT_LE(strip, 420);                    // the card's inner width: 420 minus its border
  EXPECT_NEAR(left, width - 1 - right, 2);  // centred
  // Card colour below the strip, page background above the card.
  EXPECT_TRUE(looks_like(pixel(shot, left + 6, bottom + 12), scheme.card));
  EXPECT_TRUE(looks_like(pixel(shot, mid, top - 30), scheme.background));
  cairo_surface_destroy(shot);

  // The status line keeps its height while empty.
  const std::string full = page.eval("document.querySelector('.card').offsetHeight");
  page.eval("document.getElementById('status').textContent = ''; true");
  EXPECT_EQ(page.eval("document.querySelector('.card').offsetHeight"), full);
  EXPECT_EQ(page.eval("document.getElementById('status').offsetHeight"), "20");

  // In a narrow window the card keeps 24 px clear on either side.
  page.resize(400, 600);
  ASSERT_TRUE(page.wait_for_js("window.innerWidth === 400", 5s));
  EXPECT_EQ(page.eval("JSON.stringify((r => [r.left, r.width])("
                      "document.querySelector('.card').getBoundingClientRect()))"),
            "[24,352]");
}

TEST(offline_page_look, LightAndDarkSchemes) {
  TempHome home;
  home.apply();
  const char* wanted = std::getenv("CORVALE_SCREENSHOT_DIR");
  const std::filesystem::path out_dir = wanted ? wanted : home.path();
  const Scheme schemes[] = {
      {"light", false, {0xf8, 0xfa, 0xfc}, {0xff, 0xff, 0xff}, {0x47, 0x55, 0x69}},
      {"dark", true, {0x0a, 0x11, 0x1c}, {0x0f, 0x1b, 0x2e}, {0xa3, 0xb1, 0xc2}},
  };
  for (const Scheme& s : schemes) check_look(s, out_dir);
}

}  // namespace
}  // namespace corvale::testing
