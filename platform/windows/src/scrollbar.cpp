// Scroll bars of the controls that draw their own (list views, list boxes, the combo box's
// dropped list): a bar's parts for a range, its painting, what a tap on it asks, and where a
// dragged thumb puts the range.
#include <algorithm>

#include "gdi_internal.h"

namespace plat::win {

namespace {

// The thumb's length and place in a trough for a range of `total` with `page` shown from `pos`.
std::pair<int, int> Thumb(int trough, int total, int page, int pos) {
  // A negative length counts as no trough, so the thumb cannot come out with a negative size.
  trough = std::max(0, trough);
  // The thumb is the page's share of the range, at least 8 pixels but no longer than the trough: a
  // trough of 100 with page 10 of 50 gives 20. A total of 0 divides by 1 instead.
  int thumb = std::min(trough, std::max(8, trough * page / std::max(1, total)));
  int max = std::max(0, total - page);
  // The thumb's free travel is shared over the positions: trough 100, thumb 20, max 40 and pos 20
  // give 80 * 20 / 40 = 40. At max it ends flush with the trough; a range that fits its page stays
  // at 0.
  int at = max ? (trough - thumb) * std::clamp(pos, 0, max) / max : 0;
  return {thumb, at};
}

}  // namespace

BarParts VerticalBar(const RECT& bar, int total, int page, int pos) {
  BarParts b{};
  b.bar = bar;
  const int width = bar.right - bar.left, height = bar.bottom - bar.top;
  // The arrow boxes are square until the bar is shorter than two of them; then each takes half and
  // no trough is left.
  const int arrow = std::min(width, height / 2);
  b.less = RECT{bar.left, bar.top, bar.right, bar.top + arrow};
  b.more = RECT{bar.left, bar.bottom - arrow, bar.right, bar.bottom};
  auto [thumb, at] = Thumb(b.more.top - b.less.bottom, total, page, pos);
  b.thumb = RECT{bar.left, b.less.bottom + at, bar.right, b.less.bottom + at + thumb};
  return b;
}

BarParts HorizontalBar(const RECT& bar, int total, int page, int pos) {
  BarParts b{};
  b.bar = bar;
  const int width = bar.right - bar.left, height = bar.bottom - bar.top;
  const int arrow = std::min(height, width / 2);
  b.less = RECT{bar.left, bar.top, bar.left + arrow, bar.bottom};
  b.more = RECT{bar.right - arrow, bar.top, bar.right, bar.bottom};
  auto [thumb, at] = Thumb(b.more.left - b.less.right, total, page, pos);
  b.thumb = RECT{b.less.right + at, bar.top, b.less.right + at + thumb, bar.bottom};
  return b;
}

void PaintBar(HDC dc, const BarParts& b, bool sideways) {
  FillColor(dc, b.bar, GetSysColor(COLOR_SCROLLBAR));
  for (const RECT* box : {&b.less, &b.more, &b.thumb}) {
    FillColor(dc, *box, GetSysColor(COLOR_BTNFACE));
    FrameColor(dc, *box, GetSysColor(COLOR_BTNSHADOW));
  }
  const COLORREF ink = GetSysColor(COLOR_BTNTEXT);
  // Each arrowhead is four strips, 1, 3, 5 and 7 pixels across, from the tip at the outer side
  // inwards.
  for (int i = 0; i < 4; ++i) {
    if (sideways) {
      LONG cy = (b.less.top + b.less.bottom) / 2;
      LONG leftX = (b.less.left + b.less.right) / 2 - 2 + i, rightX = (b.more.left + b.more.right) / 2 + 1 - i;
      FillColor(dc, RECT{leftX, cy - i, leftX + 1, cy + i + 1}, ink);
      FillColor(dc, RECT{rightX, cy - i, rightX + 1, cy + i + 1}, ink);
    } else {
      LONG cx = (b.less.left + b.less.right) / 2;
      LONG upY = (b.less.top + b.less.bottom) / 2 - 2 + i, downY = (b.more.top + b.more.bottom) / 2 + 1 - i;
      FillColor(dc, RECT{cx - i, upY, cx + i + 1, upY + 1}, ink);
      FillColor(dc, RECT{cx - i, downY, cx + i + 1, downY + 1}, ink);
    }
  }
}

// Tests run from the ends inwards, and only the coordinate along the bar counts. A point beyond
// either end therefore asks for a line step, and what is left after the four tests is the thumb.
int BarHit(const BarParts& b, POINT p, bool sideways) {
  const LONG at = sideways ? p.x : p.y;
  if (at < (sideways ? b.less.right : b.less.bottom)) return SB_LINEUP;
  if (at >= (sideways ? b.more.left : b.more.top)) return SB_LINEDOWN;
  if (at < (sideways ? b.thumb.left : b.thumb.top)) return SB_PAGEUP;
  if (at >= (sideways ? b.thumb.right : b.thumb.bottom)) return SB_PAGEDOWN;
  return SB_THUMBTRACK;
}

// The reverse of the placing in Thumb; grip is how far into the thumb it was taken hold of. Half
// the room is added to round to the nearest position: room 80, maxPos 40 and along 41 give (1640 +
// 40) / 80 = 21. maxPos must not be negative, as std::clamp needs ordered bounds.
int DraggedPosition(const BarParts& b, int grip, int at, int maxPos, bool sideways) {
  const int trough = sideways ? b.more.left - b.less.right : b.more.top - b.less.bottom;
  const int room = trough - (sideways ? b.thumb.right - b.thumb.left : b.thumb.bottom - b.thumb.top);
  if (room <= 0) return 0;
  const int along = at - grip - (sideways ? b.less.right : b.less.bottom);
  return std::clamp((along * maxPos + room / 2) / room, 0, maxPos);
}

}  // namespace plat::win
