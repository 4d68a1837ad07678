// Drawing on cairo with Pango text (plat/gdi.h): the object and context tables, frames and
// the drawing calls.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "internal.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/metrics.h"

namespace plat::win {
namespace {

// ---- Objects ------------------------------------------------------------------------------

struct Surface {
  // Owned: destroyed with this object, hence no copying, which would destroy it twice. Frames,
  // contexts and bitmaps share it through shared_ptr, so the pixels live until the last of them
  // lets go.
  cairo_surface_t* s = nullptr;
  explicit Surface(cairo_surface_t* surface) : s(surface) {}
  ~Surface() {
    if (s) cairo_surface_destroy(s);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
};

// The surface holds width * scale by height * scale image pixels. A 10 x 10 bitmap made for a 2x
// context therefore has a 20 x 20 surface, while callers go on seeing 10 x 10.
struct Bitmap {
  std::shared_ptr<Surface> surface;
  int width = 0;  // device pixels
  int height = 0;
  int scale = 1;
};

// One entry of the objects table; kind says which of the members count. Besides the OBJ_ values it
// can be kIconKind, whose picture is in bitmap, or kCursorKind. Contexts hold it by shared_ptr, so
// an object deleted while selected stays usable there.
struct Obj {
  int kind = 0;  // OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP
  LOGPEN pen{};
  LOGBRUSH brush{};
  Bitmap pattern;  // pattern brushes
  LOGFONTW font{};
  Bitmap bitmap;
  // Set as well for the default and stock objects and for the cursors; DeleteObject answers TRUE
  // for these and leaves them in place.
  bool stock = false;  // system colour brushes: never deleted
  // Icons: the pixels last asked at a size (IconPixels), kept, as an icon's picture never
  // changes. Under IconSizedLock().
  std::vector<DWORD> sized;
  int sizedCx = 0, sizedCy = 0;
};

std::mutex& IconSizedLock() {
  static auto* lock = new std::mutex;  // never destroyed, as the objects table
  return *lock;
}

// The picture of one top-level window, kept in Tables::frames. Unlike Bitmap, width and height
// already include the scale: a 240 x 320 window at 2x has 480 and 640 here.
struct Frame {
  std::shared_ptr<Surface> surface;
  int width = 0;  // device pixels
  int height = 0;
  int scale = 1;
};

// A drawing context. cr exists even when target is null: it then stands on the 1x1 measuring
// surface, so text can still be measured while the drawing calls return early. scale also decides
// how large the surfaces of CreateCompatibleBitmap become.
struct Dc {
  std::shared_ptr<Surface> target;  // null: draws nowhere
  cairo_t* cr = nullptr;
  int scale = 1;
  HWND window = nullptr;
  // Made by CreateCompatibleDC: only such a context takes a bitmap in SelectObject, and ReleaseDC
  // refuses it.
  bool memory = false;
  std::shared_ptr<Obj> pen, brush, font, bitmap;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT pos{};
  POINT brushOrg{};  // where pattern brushes start, in the context's device pixels
  RECT client{};     // the window's client rectangle (windows' contexts)
  ~Dc() {
    if (cr) cairo_destroy(cr);
  }
};

// The handle tables of the process. lock guards the maps, next and the lazily made sysBrushes, and
// is not recursive: the lookups and Add functions take it themselves, so they must not be called
// while it is held.
struct Tables {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Obj>> objects;
  std::unordered_map<uintptr_t, std::shared_ptr<Dc>> dcs;
  std::unordered_map<DWORD, Frame> frames;
  // Objects and contexts draw from this one counter, which goes up by 4 and is not turned back, so
  // a handle value is not given out a second time after its object is gone.
  uintptr_t next = 0x100;  // below: system colour brushes (index + 1) and stock handles
  std::shared_ptr<Obj> defaultPen, defaultBrush, defaultFont, defaultBitmap;
  std::shared_ptr<Obj> sysBrushes[COLOR_STATICTEXT + 1];
  uintptr_t stock[NULL_PEN + 1] = {};  // GetStockObject's handles (0: no such object)
};

// Builds the tables on first use; they are not destroyed, so threads still drawing at exit find
// them intact. The four defaults get 0x100 to 0x10C, and the objects added below follow from
// 0x110.
Tables& T() {
  static Tables* t = [] {
    auto* t = new Tables;
    t->defaultPen = std::make_shared<Obj>();
    t->defaultPen->kind = OBJ_PEN;
    t->defaultPen->pen = LOGPEN{PS_SOLID, {1, 0}, 0};
    t->defaultBrush = std::make_shared<Obj>();
    t->defaultBrush->kind = OBJ_BRUSH;
    t->defaultBrush->brush = LOGBRUSH{BS_SOLID, 0xFFFFFF, 0};
    t->defaultFont = std::make_shared<Obj>();
    t->defaultFont->kind = OBJ_FONT;
    // The defaults have handles of their own (never deleted), so that selecting them back
    // and the handles SelectObject answers for them stay the same.
    // A memory context starts with the one 1x1 bitmap.
    t->defaultBitmap = std::make_shared<Obj>();
    t->defaultBitmap->kind = OBJ_BITMAP;
    t->defaultBitmap->bitmap =
        Bitmap{std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), 1, 1, 1};
    for (auto& o : {t->defaultPen, t->defaultBrush, t->defaultFont, t->defaultBitmap}) {
      o->stock = true;
      // The stock objects: a context's first brush and pen are WHITE_BRUSH and BLACK_PEN.
      if (o == t->defaultPen) t->stock[BLACK_PEN] = t->next;
      if (o == t->defaultBrush) t->stock[WHITE_BRUSH] = t->next;
      t->objects[t->next] = o;
      t->next += 4;
    }
    // Registers one stock object under the next handle and notes the handle in stock, where
    // GetStockObject finds it. An index without an entry keeps 0 and answers null.
    auto add = [&](int index, auto fill) {
      auto o = std::make_shared<Obj>();
      o->stock = true;
      fill(*o);
      t->stock[index] = t->next;
      t->objects[t->next] = o;
      t->next += 4;
    };
    auto brush = [](UINT style, COLORREF c) {
      return [=](Obj& o) {
        o.kind = OBJ_BRUSH;
        o.brush = LOGBRUSH{style, c, 0};
      };
    };
    auto pen = [](UINT style, COLORREF c) {
      return [=](Obj& o) {
        o.kind = OBJ_PEN;
        o.pen = LOGPEN{style, {1, 0}, c};
      };
    };
    add(LTGRAY_BRUSH, brush(BS_SOLID, RGB(192, 192, 192)));
    add(GRAY_BRUSH, brush(BS_SOLID, RGB(128, 128, 128)));
    add(BLACK_BRUSH, brush(BS_SOLID, RGB(0, 0, 0)));
    add(NULL_BRUSH, brush(BS_NULL, 0));
    add(WHITE_PEN, pen(PS_SOLID, RGB(255, 255, 255)));
    add(NULL_PEN, pen(PS_NULL, 0));
    return t;
  }();
  return *t;
}

uintptr_t Key(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// Handle to object. The shared_ptr returned keeps the object alive even if another thread deletes
// the handle meanwhile. Unknown and null handles give nullptr, without setting the last error.
std::shared_ptr<Obj> ObjectOf(HGDIOBJ h) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t k = Key(h);
  // Small values are colour indexes plus one, so a program can pass COLOR_WINDOW + 1 where a brush
  // is wanted. The brush is made at its first use; GetSysColor just reads a fixed table, so
  // calling it under the lock cannot deadlock.
  if (k >= 1 && k <= COLOR_STATICTEXT + 1) {
    auto& b = t.sysBrushes[k - 1];
    if (!b) {
      b = std::make_shared<Obj>();
      b->kind = OBJ_BRUSH;
      b->stock = true;
      b->brush = LOGBRUSH{BS_SOLID, GetSysColor(static_cast<int>(k - 1)), 0};
    }
    return b;
  }
  auto it = t.objects.find(k);
  return it == t.objects.end() ? nullptr : it->second;
}

HGDIOBJ AddObject(std::shared_ptr<Obj> o) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t k = t.next;
  t.next += 4;
  t.objects[k] = std::move(o);
  return reinterpret_cast<HGDIOBJ>(k);
}

std::shared_ptr<Dc> DcOf(HDC h) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.dcs.find(Key(h));
  return it == t.dcs.end() ? nullptr : it->second;
}

HDC AddDc(std::shared_ptr<Dc> dc) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t k = t.next;
  t.next += 4;
  t.dcs[k] = std::move(dc);
  return reinterpret_cast<HDC>(k);
}

// A COLORREF has red in its lowest byte; cairo wants each part from 0 to 1, so 255 becomes 1.0.
void SetColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// A cairo context on the target with the scale, nothing else set.
cairo_t* NewContext(const std::shared_ptr<Surface>& target, int scale) {
  cairo_t* cr = cairo_create(target->s);
  cairo_scale(cr, scale, scale);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  return cr;
}

// A 1x1 surface that measuring contexts (and contexts that draw nowhere) use for text.
std::shared_ptr<Surface> MeasureSurface() {
  static auto s = std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  return s;
}

// ---- Text ---------------------------------------------------------------------------------

// Never destroyed: window threads may still draw while the process ends.
const std::string& FontFamily() {
  static const std::string* family = new std::string(plat::GetDeviceSetting("FontFamily", "DejaVu Sans Condensed"));
  return *family;
}

// Pixel height of a font's characters.
double FontPixels(const LOGFONTW& f) {
  if (f.lfHeight < 0) return -f.lfHeight;
  if (f.lfHeight > 0) return f.lfHeight * 0.8;
  return 11;
}

// A layout set up for the font, without text. The caller releases it with g_object_unref. Hinting
// of outlines and metrics is off, so advances are not rounded to device pixels and a text keeps
// its proportions at any scale.
PangoLayout* NewLayout(cairo_t* cr, const LOGFONTW& f) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* ctx = pango_layout_get_context(layout);
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    return o;
  }();
  pango_cairo_context_set_font_options(ctx, options);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, FontFamily().c_str());
  // An absolute size is in device units and does not depend on Pango's resolution setting, so
  // FontPixels stays pixels.
  pango_font_description_set_absolute_size(d, FontPixels(f) * PANGO_SCALE);
  pango_font_description_set_weight(d, f.lfWeight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  if (f.lfItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  // The font options were changed on the layout's context after the layout was made; without this
  // call it may go on using what it worked out before.
  pango_layout_context_changed(layout);
  return layout;
}

// The text as UTF-8; with prefixes, "&x" underlines x and "&&" is one "&".
std::string Utf8Text(LPCWSTR s, int n, bool prefixes, PangoAttrList* attrs) {
  std::u16string in(s, static_cast<size_t>(n));
  std::u16string out;
  int underline = -1;
  for (size_t i = 0; i < in.size(); ++i) {
    // The bound on i keeps an ampersand at the very end as ordinary text. "Save &As" becomes "Save
    // As" with underline 5. When several letters are marked, the last one wins.
    if (prefixes && in[i] == u'&' && i + 1 < in.size()) {
      ++i;
      if (in[i] != u'&') underline = static_cast<int>(out.size());
    }
    out.push_back(in[i]);
  }
  std::string u8 = plat::ToUtf8(out);
  if (attrs && underline >= 0) {
    // Pango counts attribute positions in UTF-8 bytes, while underline counts UTF-16 units.
    // Converting the text before the letter gives the byte offset: after "é" the next letter
    // starts at 2, not at 1.
    std::string before = plat::ToUtf8(out.substr(0, static_cast<size_t>(underline)));
    std::string ch = plat::ToUtf8(out.substr(static_cast<size_t>(underline), 1));
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = static_cast<guint>(before.size());
    a->end_index = static_cast<guint>(before.size() + ch.size());
    pango_attr_list_insert(attrs, a);
  }
  return u8;
}

const LOGFONTW& FontOf(const Dc& dc) { return dc.font->font; }

// A negative count means the text ends at its zero; a null text has length 0 whatever the count
// says.
int TextLength(LPCWSTR s, int n) {
  if (!s) return 0;
  if (n >= 0) return n;
  int k = 0;
  while (s[k]) ++k;
  return k;
}

// ---- Shapes -------------------------------------------------------------------------------

bool NullPen(const Dc& dc) { return dc.pen->pen.lopnStyle == PS_NULL; }
bool NullBrush(const Obj& b) { return b.brush.lbStyle == BS_NULL; }

// Loads the pen into the context. The width is at least 1, so a pen of width 0 still draws one
// pixel. Dashes and dots apply up to that width; wider pens draw solid.
void UsePen(Dc& dc) {
  const LOGPEN& p = dc.pen->pen;
  SetColor(dc.cr, p.lopnColor);
  double w = std::max<LONG>(1, p.lopnWidth.x);
  cairo_set_line_width(dc.cr, w);
  cairo_set_line_cap(dc.cr, CAIRO_LINE_CAP_BUTT);
  if (p.lopnStyle == PS_DASH && w <= 1) {
    const double dash[] = {4, 2};
    cairo_set_dash(dc.cr, dash, 2, 0);
  } else if (p.lopnStyle == PS_DOT && w <= 1) {
    // One pixel on, one off, from the first pixel (paths start at pixel centres).
    const double dot[] = {1, 1};
    cairo_set_dash(dc.cr, dot, 2, 0.5);
  } else {
    // The context keeps its dash pattern between calls, so a solid pen has to clear what a dotted
    // one left behind.
    cairo_set_dash(dc.cr, nullptr, 0, 0);
  }
}

// The brush as cairo's source, a pattern brush with its first pixel at `org`; false for a
// hollow brush.
bool UseBrush(cairo_t* cr, const Obj& b, POINT org) {
  if (NullBrush(b)) return false;
  if (b.brush.lbStyle == BS_PATTERN && b.pattern.surface) {
    cairo_pattern_t* p = cairo_pattern_create_for_surface(b.pattern.surface->s);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    // The matrix takes a drawing position p to (p - org) * scale in the pattern's pixels. With
    // org.x 3 and scale 2, position 3 reads pattern pixel 0 and position 4 reads pixel 2.
    cairo_matrix_init_scale(&m, b.pattern.scale, b.pattern.scale);
    cairo_matrix_translate(&m, -org.x, -org.y);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    // cairo_set_source took a reference of its own; this drops ours.
    cairo_pattern_destroy(p);
    return true;
  }
  SetColor(cr, b.brush.lbColor);
  return true;
}

// Offset of a line of width w so that it covers whole pixels.
double Half(const Dc& dc) {
  LONG w = std::max<LONG>(1, dc.pen->pen.lopnWidth.x);
  return (w % 2) ? 0.5 : 0.0;
}

// DcOf for the public calls: the same lookup, with the last error set when the handle is unknown.
std::shared_ptr<Dc> DrawingDc(HDC h) {
  auto dc = DcOf(h);
  if (!dc) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

// ---- Windows' contexts --------------------------------------------------------------------

// The window's place in its top-level window and the clip of its ancestors (in the top-level
// window's client coordinates).
bool Placement(HWND h, DWORD* top, POINT* origin, RECT* clip, RECT* client) {
  // This is the window table's lock, not that of T(). It is released on return, so callers take
  // the drawing lock afterwards and do not hold both at once.
  std::lock_guard<std::mutex> g(state().lock);
  auto w = FindLocked(h);
  if (!w) return false;
  *client = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  POINT o{0, 0};
  RECT c = *client;
  auto cur = w;
  // Climbs until a window without WS_CHILD, adding up the offsets: a child at (10, 20) in a panel
  // at (5, 30) gets the origin (15, 50). The window where the climb ends is the key into the
  // frames table.
  while (cur->style & WS_CHILD) {
    auto p = FindLocked(W(cur->parent));
    if (!p) break;
    o.x += cur->rect.left;
    o.y += cur->rect.top;
    c.left += cur->rect.left;
    c.right += cur->rect.left;
    c.top += cur->rect.top;
    c.bottom += cur->rect.top;
    LONG pw = p->rect.right - p->rect.left, ph = p->rect.bottom - p->rect.top;
    // Clip to the parent's client area (expressed in the parent's coordinates so far).
    RECT pc{o.x - cur->rect.left, o.y - cur->rect.top, o.x - cur->rect.left + pw, o.y - cur->rect.top + ph};
    c.left = std::max(c.left, pc.left);
    c.top = std::max(c.top, pc.top);
    c.right = std::min(c.right, pc.right);
    c.bottom = std::min(c.bottom, pc.bottom);
    cur = p;
  }
  *top = cur->handle;
  *origin = o;
  *clip = c;
  return true;
}

// A context for one window, drawing into the frame of its top-level window. Without such a frame
// target stays null and only measuring has an effect. The handle must go back through ReleaseDC,
// or the entry stays in the table.
HDC WindowDc(HWND h) {
  DWORD top = 0;
  POINT origin{};
  RECT clip{}, client{};
  if (!Placement(h, &top, &origin, &clip, &client)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<Dc>();
  dc->window = h;
  dc->client = client;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    dc->pen = t.defaultPen;
    dc->brush = t.defaultBrush;
    dc->font = t.defaultFont;
    auto it = t.frames.find(top);
    if (it != t.frames.end()) {
      // The context shares the surface: if PaintTree replaces the frame or DropFrame removes it,
      // drawing goes on into the old surface without touching freed memory.
      dc->target = it->second.surface;
      dc->scale = it->second.scale;
    }
  }
  if (dc->target) {
    dc->cr = NewContext(dc->target, dc->scale);
    cairo_rectangle(dc->cr, clip.left, clip.top, std::max<LONG>(0, clip.right - clip.left),
                    std::max<LONG>(0, clip.bottom - clip.top));
    cairo_clip(dc->cr);
    // Comes after the clip, because the clip is in the top-level window's coordinates. From here
    // on (0, 0) is the window's own corner.
    cairo_translate(dc->cr, origin.x, origin.y);
  } else {
    dc->cr = NewContext(MeasureSurface(), 1);
  }
  return AddDc(std::move(dc));
}

}  // namespace

// ---- Frames -------------------------------------------------------------------------------

bool HasFrame(HWND h) {
  DWORD top = 0;
  POINT o{};
  RECT c{}, cl{};
  if (!Placement(h, &top, &o, &c, &cl)) return false;
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  return t.frames.count(top) != 0;
}

void DropFrame(HWND top) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  t.frames.erase(H(top));
}

namespace {

// Paints a window and then its children, so that children come out on top. The calls are
// synchronous: when it returns, the whole branch has been painted.
void PaintOne(HWND h) {
  // WM_PAINT with an invalid mark so that BeginPaint erases; then the children.
  InvalidateRect(h, nullptr, TRUE);
  SendMessageW(h, WM_PAINT, 0, 0);
  // Clears the invalid mark in case the window's handler did not call BeginPaint, which would have
  // done so.
  ValidateRect(h, nullptr);
  std::vector<DWORD> kids;
  {
    std::lock_guard<std::mutex> g(state().lock);
    // The list is copied so that the lock is free while messages are sent: window procedures run
    // during the painting, and what they call may need that lock or change the children.
    if (auto w = FindLocked(h)) kids = w->children;
  }
  // A dropped combo box's list lies above its siblings: it is painted last.
  std::vector<DWORD> dropped;
  for (DWORD k : kids) {
    if (!IsWindowVisible(W(k))) continue;
    if (IsDroppedCombo(W(k)))
      dropped.push_back(k);
    else
      PaintOne(W(k));
  }
  for (DWORD k : dropped) PaintOne(W(k));
}

}  // namespace

bool PaintTree(HWND top, int scale) {
  RECT r{};
  if (!GetWindowRect(top, &r)) return false;
  scale = std::clamp(scale, 1, kMaxPictureScale);
  // The frame's size in image pixels: 240 x 320 at scale 2 gives 480 x 640. An empty window still
  // gets one pixel each way, times the scale.
  int w = std::max<LONG>(1, r.right - r.left) * scale, hgt = std::max<LONG>(1, r.bottom - r.top) * scale;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    Frame& f = t.frames[H(top)];
    // A frame of the same size and scale is used again with its old pixels, and the windows paint
    // over them. Any difference makes a new surface.
    if (!f.surface || f.width != w || f.height != hgt || f.scale != scale) {
      f.surface = std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, hgt));
      f.width = w;
      f.height = hgt;
      f.scale = scale;
    }
  }
  // Must stay outside the block above: painting reaches WindowDc, which takes the same lock, and
  // the mutex is not recursive.
  PaintOne(top);
  return true;
}

// The frame's pixels without a caption bar, packed row after row. A window without a frame gives
// the image as constructed, with no pixels filled in.
FrameImage CopyFrame(HWND top) {
  FrameImage img;
  std::shared_ptr<Surface> s;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.frames.find(H(top));
    if (it == t.frames.end()) return img;
    s = it->second.surface;
    img.width = it->second.width;
    img.height = it->second.height;
    img.scale = it->second.scale;
  }
  cairo_surface_flush(s->s);
  int stride = cairo_image_surface_get_stride(s->s);
  const unsigned char* data = cairo_image_surface_get_data(s->s);
  img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  // Rows are copied one at a time, because cairo may pad them: the stride can be larger than width
  // * 4.
  for (int y = 0; y < img.height; ++y)
    std::memcpy(&img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width)], data + y * stride,
                static_cast<size_t>(img.width) * 4);
  return img;
}

namespace {

// Writes an opaque image surface as an RGB PNG (kvwin::EncodePng).
bool WritePng(cairo_surface_t* s, const std::string& path) {
  cairo_surface_flush(s);
  // Kept by the thread, so that the memory for the encoded picture is reused by the next one.
  thread_local std::vector<unsigned char> file;
  if (!kvwin::EncodePng(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s)),
                        cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                        cairo_image_surface_get_stride(s), &file))
    return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // Buffered data may reach the disk only when the file is closed, so a failing fclose counts as a
  // failed write too.
  return std::fclose(f) == 0 && written;
}

}  // namespace

bool HasCaptionBar(HWND top) {
  // WS_CAPTION consists of two style bits, and one of them alone means just a border; hence the
  // comparison with the full value.
  return (static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)) & WS_CAPTION) == WS_CAPTION;
}

// The buttons from right to left, in unscaled pixels from the caption bar's top left corner.
// DrawCaptionBar relies on the order: the last entry is the leftmost and bounds the title.
std::vector<CaptionButton> CaptionButtonsOf(HWND top) {
  std::vector<CaptionButton> out;
  if (!IsWindow(top) || !HasCaptionBar(top)) return out;
  RECT r{};
  GetWindowRect(top, &r);
  const LONG bar = GetSystemMetrics(SM_CYCAPTION);
  const LONG size = bar - 2 * kCaptionButtonMargin;
  LONG right = (r.right - r.left) - kCaptionButtonMargin;
  // Example: a window 240 wide, a bar of 24 and a margin of 3 give size 18. The close button
  // covers 219 to 237, right moves to 216, and a Done button of width 26 then covers 190 to 216.
  auto add = [&](int kind, LONG width) {
    out.push_back(CaptionButton{kind, RECT{right - width, kCaptionButtonMargin, right, kCaptionButtonMargin + size}});
    right -= width + kCaptionButtonMargin;
  };
  if (static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)) & WS_SYSMENU) add(kCaptionClose, size);
  if (kvwin::shell::HasDoneButton(top)) add(kCaptionDone, size + 8);
  if (static_cast<DWORD>(GetWindowLongW(top, GWL_EXSTYLE)) & WS_EX_CONTEXTHELP) add(kCaptionHelp, size);
  return out;
}

// Draws in unscaled pixels; the caller has set the scale on cr. It takes its buttons from
// CaptionButtonsOf, so the picture shows them at the rectangles that function reports.
void DrawCaptionBar(cairo_t* cr, HWND top, int width) {
  const int bar = GetSystemMetrics(SM_CYCAPTION);
  SetColor(cr, GetSysColor(COLOR_ACTIVECAPTION));
  cairo_rectangle(cr, 0, 0, width, bar);
  cairo_fill(cr);
  auto buttons = CaptionButtonsOf(top);
  const LONG textRight = buttons.empty() ? width : buttons.back().rect.left - kCaptionButtonMargin;
  WCHAR title[256];
  int n = GetWindowTextW(top, title, 256);
  LOGFONTW f{};
  f.lfHeight = -12;
  f.lfWeight = FW_BOLD;
  PangoLayout* layout = NewLayout(cr, f);
  std::string u8 = Utf8Text(title, n, false, nullptr);
  pango_layout_set_text(layout, u8.c_str(), static_cast<int>(u8.size()));
  // The title starts at 6 and may reach textRight; beyond that it ends in an ellipsis. The clamp
  // keeps a narrow window from passing a negative width, which Pango takes as no limit at all.
  pango_layout_set_width(layout, std::max<int>(0, static_cast<int>(textRight) - 6) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  SetColor(cr, GetSysColor(COLOR_CAPTIONTEXT));
  cairo_move_to(cr, 6, (bar - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  // The buttons: a frame in the caption text's colour with the close cross or the question
  // mark inside.
  for (const auto& b : buttons) {
    // The height serves as the size of the symbol; width differs from it for the Done button,
    // which is 8 pixels wider.
    const double x = b.rect.left, y = b.rect.top, size = b.rect.bottom - b.rect.top,
                 width = b.rect.right - b.rect.left;
    SetColor(cr, GetSysColor(COLOR_CAPTIONTEXT));
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x + 0.5, y + 0.5, width - 1, size - 1);
    cairo_stroke(cr);
    if (b.kind == kCaptionDone) {
      PangoLayout* ok = NewLayout(cr, f);
      pango_layout_set_text(ok, "ok", 2);
      int ow = 0, oh = 0;
      pango_layout_get_pixel_size(ok, &ow, &oh);
      cairo_move_to(cr, x + (width - ow) / 2.0, y + (size - oh) / 2.0);
      pango_cairo_show_layout(cr, ok);
      g_object_unref(ok);
    } else if (b.kind == kCaptionClose) {
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, x + 6, y + 6);
      cairo_line_to(cr, x + size - 6, y + size - 6);
      cairo_move_to(cr, x + size - 6, y + 6);
      cairo_line_to(cr, x + 6, y + size - 6);
      cairo_stroke(cr);
    } else {
      PangoLayout* q = NewLayout(cr, f);
      pango_layout_set_text(q, "?", 1);
      int qw = 0, qh = 0;
      pango_layout_get_pixel_size(q, &qw, &qh);
      cairo_move_to(cr, x + (size - qw) / 2.0, y + (size - qh) / 2.0);
      pango_cairo_show_layout(cr, q);
      g_object_unref(q);
    }
  }
}

LRESULT HandleCaptionTap(HWND h, WPARAM kind) {
  // A disabled window (a modal box over it) takes no taps, its caption's neither.
  if (!IsWindowEnabled(h)) return FALSE;
  if (kind == kCaptionClose) {
    // Sent, not posted: the window has dealt with WM_CLOSE when the tap is answered, and may be
    // gone by then.
    SendMessageW(h, WM_CLOSE, 0, 0);
    return TRUE;
  }
  if (kind == kCaptionDone) {
    // The shell's Done button: the same command as its tap by the driver.
    PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
  }
  if (kind == kCaptionHelp) {
    HELPINFO hi{};
    hi.cbSize = sizeof hi;
    hi.iContextType = HELPINFO_WINDOW;
    hi.hItemHandle = reinterpret_cast<HANDLE>(h);
    const DWORD pos = GetMessagePos();
    // GetMessagePos packs two signed 16-bit values. Without the casts to SHORT a position left of
    // the screen would turn large: 0xFFFF has to become -1, not 65535.
    hi.MousePos = POINT{static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
    SendMessageW(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    return TRUE;
  }
  return FALSE;
}

namespace {

// The frame with the caption bar above it (for windows with WS_CAPTION), on a surface the
// thread keeps for the next picture of the same size: a fresh one costs a page fault a page.
// Answers the surface and its scale, or nothing for a window without a frame.
std::shared_ptr<Surface> ComposeWithCaption(HWND top) {
  std::shared_ptr<Surface> s;
  int w = 0, h = 0, scale = 1;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.frames.find(H(top));
    if (it == t.frames.end()) return nullptr;
    s = it->second.surface;
    w = it->second.width;
    h = it->second.height;
    scale = it->second.scale;
  }
  bool caption = HasCaptionBar(top);
  int bar = caption ? GetSystemMetrics(SM_CYCAPTION) * scale : 0;
  // The surface returned is this one, so the next call on the same thread draws over it. Callers
  // must finish with the pixels first, as CopyCaptionedFrame and WriteFramePng do.
  thread_local std::shared_ptr<Surface> kept;
  if (!kept || cairo_image_surface_get_width(kept->s) != w || cairo_image_surface_get_height(kept->s) != h + bar)
    kept = std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h + bar));
  auto out = kept;
  cairo_t* cr = cairo_create(out->s);
  if (caption) {
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    // The bar is drawn under the scale, so its width goes in unscaled; the restore afterwards
    // matters because the frame below already consists of scaled pixels and is placed one to one.
    DrawCaptionBar(cr, top, w / scale);
    cairo_restore(cr);
  }
  cairo_set_source_surface(cr, s->s, 0, bar);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out->s);
  return out;
}

}  // namespace

// As CopyFrame, with the caption bar included in the height. The pixels are copied out, so the
// result does not change when the thread's kept surface is drawn over.
FrameImage CopyCaptionedFrame(HWND top) {
  FrameImage img;
  auto s = ComposeWithCaption(top);
  if (!s) return img;
  img.width = cairo_image_surface_get_width(s->s);
  img.height = cairo_image_surface_get_height(s->s);
  const int stride = cairo_image_surface_get_stride(s->s);
  const unsigned char* data = cairo_image_surface_get_data(s->s);
  img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  for (int y = 0; y < img.height; ++y)
    std::memcpy(&img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width)], data + y * stride,
                static_cast<size_t>(img.width) * 4);
  return img;
}

bool WriteFramePng(HWND top, const std::string& path) {
  auto out = ComposeWithCaption(top);
  if (!out) return false;
  // Written beside the target and renamed at the end, so whoever waits for the file under its
  // final name does not find a half-written picture. After a failure the partial file is removed.
  std::string tmp = path + ".part";
  bool ok = WritePng(out->s, tmp);
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

std::string SnapshotPath(HWND top, int scale, LPARAM request) {
  char name[64];
  std::snprintf(name, sizeof(name), "%08x-%ld@%dx.png", static_cast<unsigned>(H(top)), static_cast<long>(request),
                scale);
  return (plat::DeviceRoot() / "run" / "snapshots" / name).string();
}

// Serves two messages with the low byte of wp as the scale. The paint message hands its results
// over through the PaintRequest in lp; the snapshot request uses lp as a number that goes into the
// file name. Both paint the window anew first.
LRESULT HandlePaintRequest(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Pictures are made at 1x to 8x. A snapshot request may come from any process of the
  // device: one outside that range is refused (the screen at 255x would take gigabytes).
  const int asked = static_cast<int>(wp & 0xFF);
  if (msg == kSnapshotRequest && (asked < 1 || asked > kMaxPictureScale)) return FALSE;
  // The paint message does not refuse odd scales as the snapshot request does, it clamps them: 0
  // becomes 1.
  const int scale = std::clamp(asked, 1, kMaxPictureScale);
  if (!PaintTree(h, scale)) return FALSE;
  if (msg == kPaintTreeMessage) {
    auto* req = reinterpret_cast<PaintRequest*>(lp);
    // Without a request the painting itself was all that was asked for.
    if (!req) return TRUE;
    if (req->screen) {
      if (req->image) *req->image = ComposeScreen(scale);
      return !req->path || WriteScreenPng(scale, *req->path) ? TRUE : FALSE;
    }
    if (req->image) *req->image = req->caption ? CopyCaptionedFrame(h) : CopyFrame(h);
    return !req->path || WriteFramePng(h, *req->path) ? TRUE : FALSE;
  }
  std::filesystem::path path = SnapshotPath(h, scale, lp);
  plat::MakePrivateDir(path.parent_path());
  // Unless the flag asks for the window alone, the picture written is the whole screen's.
  if (!(wp & kSnapshotWindowOnly)) return WriteScreenPng(scale, path.string()) ? TRUE : FALSE;
  return WriteFramePng(h, path.string()) ? TRUE : FALSE;
}

// Asks the owner for the size of an owner-drawn item. Width and height go out as 0, so an owner
// that does not handle the message yields 0 and callers have to be ready for it.
UINT MeasureItem(HWND owner, UINT ctlType, UINT ctlId, UINT itemId, ULONG_PTR data, UINT* width) {
  MEASUREITEMSTRUCT mi{ctlType, ctlId, itemId, 0, 0, data};
  SendMessageW(owner, WM_MEASUREITEM, ctlId, reinterpret_cast<LPARAM>(&mi));
  if (width) *width = mi.itemWidth;
  return mi.itemHeight;
}

}  // namespace plat::win

using namespace plat::win;

// ---- Device contexts ----------------------------------------------------------------------

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint || !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *lpPaint = PAINTSTRUCT{};
  HDC dc = WindowDc(hWnd);
  if (!dc) return nullptr;
  // The area to paint is reported as the whole client area, whatever part was invalidated.
  GetClientRect(hWnd, &lpPaint->rcPaint);
  lpPaint->hdc = dc;
  // fErase ends up TRUE when the window procedure did not erase the background itself, which
  // leaves that to the program. The context must exist by now, as the message carries it.
  lpPaint->fErase = SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  // Clears the invalid mark now that the painting has begun, so the window is not asked again for
  // the same change.
  ValidateRect(hWnd, nullptr);
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return FALSE;
  // The window does not matter here: ReleaseDC goes by the context's handle alone.
  return ReleaseDC(nullptr, lpPaint->hdc) ? TRUE : FALSE;
}

HDC GetDC(HWND hWnd) {
  if (hWnd) return WindowDc(hWnd);
  // No window: a context for measuring text. It has no target, so drawing calls succeed without an
  // effect.
  auto dc = std::make_shared<Dc>();
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    dc->pen = t.defaultPen;
    dc->brush = t.defaultBrush;
    dc->font = t.defaultFont;
  }
  dc->cr = NewContext(MeasureSurface(), 1);
  return AddDc(std::move(dc));
}

int ReleaseDC(HWND, HDC hDC) {
  auto& t = T();
  std::shared_ptr<Dc> dc;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.dcs.find(Key(hDC));
    // Memory contexts are refused and belong to DeleteDC.
    if (it == t.dcs.end() || it->second->memory) return 0;
    // Moved out of the table so that the context, and cairo's with it, is destroyed after the lock
    // has been released, unless another thread is still using it.
    dc = std::move(it->second);
    t.dcs.erase(it);
  }
  if (dc->target) cairo_surface_flush(dc->target->s);
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  int scale = 1;
  if (hdc) {
    auto src = DcOf(hdc);
    if (!src) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The scale is passed on so that a bitmap made from this context is as fine as the window it
    // will be copied to.
    scale = src->scale;
  }
  auto dc = std::make_shared<Dc>();
  dc->memory = true;
  dc->scale = scale;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    dc->pen = t.defaultPen;
    dc->brush = t.defaultBrush;
    dc->font = t.defaultFont;
    dc->bitmap = t.defaultBitmap;  // the context keeps the scale it is compatible with
  }
  dc->target = dc->bitmap->bitmap.surface;
  // The starting bitmap is unscaled, hence 1 here although dc->scale may be larger. SelectObject
  // makes a new cairo context when a real bitmap comes in.
  dc->cr = NewContext(dc->target, 1);
  return AddDc(std::move(dc));
}

// Removes the context alone. The objects selected into it keep their handles and still have to be
// deleted by their owner.
BOOL DeleteDC(HDC hdc) {
  auto& t = T();
  std::shared_ptr<Dc> dc;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.dcs.find(Key(hdc));
    if (it == t.dcs.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    dc = std::move(it->second);
    t.dcs.erase(it);
  }
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  auto dc = DcOf(hdc);
  if (!dc || cx <= 0 || cy <= 0 || cx > 8192 || cy > 8192) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto o = std::make_shared<Obj>();
  o->kind = OBJ_BITMAP;
  int s = dc->scale;
  // The size asked is recorded as it is and the surface is made larger by the scale: 10 x 20 for a
  // 2x context gives a surface of 20 x 40. The bitmap then starts out black.
  o->bitmap =
      Bitmap{std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx * s, cy * s)), cx, cy, s};
  cairo_t* cr = cairo_create(o->bitmap.surface->s);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return reinterpret_cast<HBITMAP>(AddObject(std::move(o)));
}

// ---- Objects ------------------------------------------------------------------------------

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  auto o = std::make_shared<Obj>();
  o->kind = OBJ_PEN;
  // A negative width becomes 0, which UsePen draws as 1. The colour's high byte is cut off.
  o->pen = LOGPEN{static_cast<UINT>(iStyle), {std::max(0, cWidth), 0}, color & 0xFFFFFF};
  return reinterpret_cast<HPEN>(AddObject(std::move(o)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto o = std::make_shared<Obj>();
  o->kind = OBJ_BRUSH;
  o->brush = LOGBRUSH{BS_SOLID, color & 0xFFFFFF, 0};
  return reinterpret_cast<HBRUSH>(AddObject(std::move(o)));
}

HBRUSH CreatePatternBrush(HBITMAP hbm) {
  auto src = ObjectOf(reinterpret_cast<HGDIOBJ>(hbm));
  if (!src || src->kind != OBJ_BITMAP) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto o = std::make_shared<Obj>();
  o->kind = OBJ_BRUSH;
  o->brush = LOGBRUSH{BS_PATTERN, 0, reinterpret_cast<ULONG_PTR>(hbm)};
  const Bitmap& b = src->bitmap;
  // The brush gets a copy of the pixels, so drawing on the bitmap or deleting it later does not
  // change the brush. The scale is copied along, which UseBrush needs for its matrix.
  o->pattern = Bitmap{
      std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.width * b.scale, b.height * b.scale)),
      b.width, b.height, b.scale};
  cairo_t* cr = cairo_create(o->pattern.surface->s);
  cairo_set_source_surface(cr, b.surface->s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return reinterpret_cast<HBRUSH>(AddObject(std::move(o)));
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto o = std::make_shared<Obj>();
  o->kind = OBJ_FONT;
  o->font = *lplf;
  // The caller's face name may fill the array; this makes sure that it ends.
  o->font.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFONT>(AddObject(std::move(o)));
}

// Puts the object into the context's slot for its kind and answers the handle of the one it
// replaces, which callers keep to select back later. Icons and cursors have no slot and give null.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = DcOf(hdc);
  auto o = ObjectOf(h);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Obj>* slot = nullptr;
  switch (o->kind) {
    case OBJ_PEN:
      slot = &dc->pen;
      break;
    case OBJ_BRUSH:
      slot = &dc->brush;
      break;
    case OBJ_FONT:
      slot = &dc->font;
      break;
    case OBJ_BITMAP:
      // A window's context draws into its frame and cannot be pointed at a bitmap.
      if (!dc->memory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      slot = &dc->bitmap;
      break;
    default:
      return nullptr;
  }
  // The handle of the object replaced: found back in the tables (the defaults have none of
  // their own and answer a handle kept for them).
  std::shared_ptr<Obj> old = *slot;
  *slot = o;
  if (o->kind == OBJ_BITMAP) {
    // A cairo context is bound to its surface, so another bitmap needs a new one. Whatever clip or
    // transformation the old one had is gone with it.
    cairo_destroy(dc->cr);
    dc->target = o->bitmap.surface;
    // Selecting the default bitmap back leaves the scale alone, so bitmaps made afterwards are
    // still sized for the window the context was made for.
    if (o != T().defaultBitmap) dc->scale = o->bitmap.scale;
    dc->cr = NewContext(dc->target, o->bitmap.scale);
  }
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // Handles are not stored in the objects, so the table is searched by value. The lock is taken
  // this late because DcOf and ObjectOf above take it themselves.
  for (auto& [k, v] : t.objects)
    if (v == old) return reinterpret_cast<HGDIOBJ>(k);
  for (size_t i = 0; i <= COLOR_STATICTEXT; ++i)
    if (t.sysBrushes[i] == old) return reinterpret_cast<HGDIOBJ>(i + 1);
  return nullptr;  // a deleted object that was still selected
}

BOOL DeleteObject(HGDIOBJ ho) {
  uintptr_t k = Key(ho);
  if (k >= 1 && k <= COLOR_STATICTEXT + 1) return TRUE;  // system colour brushes live on
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(k);
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle goes at once, but a context that still has the object selected holds its own
  // reference and can go on drawing with it.
  if (!it->second->stock) t.objects.erase(it);
  return TRUE;
}

// Copies the object's description, cut to the c bytes the caller offers. With a null pv it answers
// the size needed, so a caller can ask first and allocate then.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  auto o = ObjectOf(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  BITMAP bm{};
  const void* src = nullptr;
  int size = 0;
  switch (o->kind) {
    case OBJ_PEN:
      src = &o->pen;
      size = sizeof(LOGPEN);
      break;
    case OBJ_BRUSH:
      src = &o->brush;
      size = sizeof(LOGBRUSH);
      break;
    case OBJ_FONT:
      src = &o->font;
      size = sizeof(LOGFONTW);
      break;
    case OBJ_BITMAP:
      // The size is the unscaled one the program asked for, not that of the surface; no pointer to
      // the pixels is given.
      bm.bmWidth = o->bitmap.width;
      bm.bmHeight = o->bitmap.height;
      bm.bmWidthBytes = o->bitmap.width * 4;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = 32;
      src = &bm;
      size = sizeof(BITMAP);
      break;
    default:
      return 0;
  }
  if (!pv) return size;
  int n = std::min(std::max(0, c), size);
  std::memcpy(pv, src, static_cast<size_t>(n));
  return n;
}

// ---- State --------------------------------------------------------------------------------

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = DrawingDc(hdc);
  if (!dc) return CLR_INVALID;
  // After the swap the parameter holds the former colour, which is what the caller gets back. The
  // other setters here work the same way.
  std::swap(dc->text, color);
  return color;
}
COLORREF GetTextColor(HDC hdc) {
  auto dc = DrawingDc(hdc);
  return dc ? dc->text : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = DrawingDc(hdc);
  if (!dc) return CLR_INVALID;
  std::swap(dc->bk, color);
  return color;
}
COLORREF GetBkColor(HDC hdc) {
  auto dc = DrawingDc(hdc);
  return dc ? dc->bk : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  auto dc = DrawingDc(hdc);
  // 0 is neither of the two modes, so it can stand for failure.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  std::swap(dc->bkMode, mode);
  return mode;
}
int GetBkMode(HDC hdc) {
  auto dc = DrawingDc(hdc);
  return dc ? dc->bkMode : 0;
}

// The display's colour depth: the device setting "BitsPerPixel" (1 to 32, default 16).
static int BitsPerPixel() {
  const DWORD bits = plat::GetDeviceSettingDword("BitsPerPixel", 16);
  // A setting out of range falls back to 16, so the shift in GetDeviceCaps stays within 1 to 8
  // bits.
  return bits >= 1 && bits <= 32 ? static_cast<int>(bits) : 16;
}

int GetDeviceCaps(HDC hdc, int index) {
  // A null context is allowed and asks about the display; an unknown handle answers 0, as an
  // unknown index does.
  if (hdc && !DcOf(hdc)) return 0;
  switch (index) {
    case HORZRES:
      return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
      return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL:
      return BitsPerPixel();
    case NUMCOLORS: {
      // The colours of a palette display; -1 (more than 256) for deeper ones.
      const int bits = BitsPerPixel();
      // 4 bits give 16 colours, 8 give 256.
      return bits <= 8 ? 1 << bits : -1;
    }
    case LOGPIXELSX:
    case LOGPIXELSY:
      return static_cast<int>(plat::GetDeviceSettingDword("LogPixels", 96));
    default:
      return 0;
  }
}

// ---- Text ---------------------------------------------------------------------------------

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  auto dc = DrawingDc(hdc);
  if (!dc || !lptm) return FALSE;
  PangoLayout* layout = NewLayout(dc->cr, FontOf(*dc));
  PangoContext* ctx = pango_layout_get_context(layout);
  PangoFontMetrics* m = pango_context_get_metrics(ctx, pango_layout_get_font_description(layout), nullptr);
  *lptm = TEXTMETRICW{};
  // Ascent and descent are rounded up one by one, so no row of a glyph is lost: 12.3 and 3.1
  // become 13 and 4, a height of 17. For a font of 14 pixels the internal leading is then 3.
  lptm->tmAscent = static_cast<LONG>(std::ceil(pango_font_metrics_get_ascent(m) / double(PANGO_SCALE)));
  lptm->tmDescent = static_cast<LONG>(std::ceil(pango_font_metrics_get_descent(m) / double(PANGO_SCALE)));
  lptm->tmHeight = lptm->tmAscent + lptm->tmDescent;
  lptm->tmInternalLeading = std::max<LONG>(0, lptm->tmHeight - static_cast<LONG>(FontPixels(FontOf(*dc))));
  lptm->tmAveCharWidth =
      static_cast<LONG>(std::lround(pango_font_metrics_get_approximate_char_width(m) / double(PANGO_SCALE)));
  lptm->tmMaxCharWidth = lptm->tmAveCharWidth * 2;
  lptm->tmWeight = FontOf(*dc).lfWeight ? FontOf(*dc).lfWeight : FW_NORMAL;
  lptm->tmDigitizedAspectX = lptm->tmDigitizedAspectY = GetDeviceCaps(hdc, LOGPIXELSY);
  lptm->tmFirstChar = 0x20;
  lptm->tmLastChar = 0xFFFC;
  lptm->tmDefaultChar = u'?';
  lptm->tmBreakChar = u' ';
  lptm->tmItalic = FontOf(*dc).lfItalic;
  pango_font_metrics_unref(m);
  g_object_unref(layout);
  return TRUE;
}

namespace {

// Text sizes measured before, by what decides them: the font's pixel size, weight and slant,
// the context's scale (without its offset, which Pango leaves out) and the kind of surface,
// and the text. Laying a text out is most of what a list's column fitted to its texts costs,
// and the lists measure the same texts again at every refresh. Bounded: emptied when full.
class ExtentCache {
 public:
  static ExtentCache& Get() {
    static ExtentCache* cache = new ExtentCache;  // never destroyed: threads measure while the process ends
    return *cache;
  }

  // The key is the raw bytes of a struct followed by those of the text. Whatever changes a
  // measured size has to be part of it; a font property that NewLayout starts to use must be added
  // here as well.
  static std::string KeyOf(cairo_t* cr, const LOGFONTW& f, LPCWSTR text, int n) {
    struct {
      double pixels, xx, yx, xy, yy;
      int bold, italic, surface, unused;
    } k;
    std::memset(&k, 0, sizeof k);  // the key's bytes, padding included
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    k.pixels = FontPixels(f);
    // The four scale parts alone: the offset x0, y0 is left out, so the same text in another
    // window still finds its entry.
    k.xx = m.xx;
    k.yx = m.yx;
    k.xy = m.xy;
    k.yy = m.yy;
    // The same limit of 600 as in NewLayout; the two have to agree, or bold and normal sizes would
    // be mixed up.
    k.bold = f.lfWeight >= 600;
    k.italic = f.lfItalic != 0;
    k.surface = static_cast<int>(cairo_surface_get_type(cairo_get_target(cr)));
    std::string key(reinterpret_cast<const char*>(&k), sizeof k);
    if (n > 0) key.append(reinterpret_cast<const char*>(text), static_cast<size_t>(n) * sizeof(WCHAR));
    return key;
  }

  bool Find(const std::string& key, SIZE* size) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sizes_.find(key);
    if (it == sizes_.end()) return false;
    *size = it->second;
    return true;
  }

  // Two threads may measure the same text at once. The second emplace then changes nothing, which
  // does no harm since equal keys mean equal sizes.
  void Keep(std::string key, SIZE size) {
    std::lock_guard<std::mutex> g(lock_);
    if (sizes_.size() >= kMost) sizes_.clear();
    sizes_.emplace(std::move(key), size);
  }

 private:
  static constexpr size_t kMost = 4096;
  std::mutex lock_;
  std::unordered_map<std::string, SIZE> sizes_;
};

}  // namespace

// The size of one run of text in unscaled pixels, from the cache where possible. An ampersand
// counts as a character here, unlike in DrawTextW.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  auto dc = DrawingDc(hdc);
  if (!dc || !psizl || c < 0 || (c > 0 && !lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ExtentCache& cache = ExtentCache::Get();
  std::string key = ExtentCache::KeyOf(dc->cr, FontOf(*dc), lpString, c);
  if (cache.Find(key, psizl)) return TRUE;
  PangoLayout* layout = NewLayout(dc->cr, FontOf(*dc));
  std::string u8 = Utf8Text(lpString, c, false, nullptr);
  pango_layout_set_text(layout, u8.c_str(), static_cast<int>(u8.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  psizl->cx = w;
  psizl->cy = h;
  g_object_unref(layout);
  cache.Keep(std::move(key), *psizl);
  return TRUE;
}

// Lays the text out first, then either reports its size into the rectangle (DT_CALCRECT) or places
// and draws it. Both ways answer the text's height, also for a context without a target.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  auto dc = DrawingDc(hdc);
  if (!dc || !lprc) return 0;
  int n = TextLength(lpchText, cchText);
  PangoLayout* layout = NewLayout(dc->cr, FontOf(*dc));
  PangoAttrList* attrs = pango_attr_list_new();
  std::string u8 = Utf8Text(lpchText, n, !(format & DT_NOPREFIX), attrs);
  // The mnemonic's underline is drawn below (one device pixel at every scale), not by Pango,
  // whose line of a fraction of a pixel falls between the pixels at some scales.
  int mnemonic = -1;
  {
    // attrs serves only to carry the position of the marked letter out of Utf8Text; it is not
    // given to the layout, or Pango would draw an underline as well.
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    do {
      if (PangoAttribute* a = pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE)) mnemonic = static_cast<int>(a->start_index);
    } while (mnemonic < 0 && pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
  }
  pango_attr_list_unref(attrs);
  pango_layout_set_text(layout, u8.c_str(), static_cast<int>(u8.size()));
  int boxW = std::max<LONG>(0, lprc->right - lprc->left);
  int boxH = std::max<LONG>(0, lprc->bottom - lprc->top);
  bool single = format & DT_SINGLELINE;
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  // DT_SINGLELINE wins over DT_WORDBREAK, here and in the DT_CALCRECT branch.
  if ((format & DT_WORDBREAK) && !single) {
    pango_layout_set_width(layout, boxW * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
  // Not while measuring: the caller wants the size of the full text, not of the shortened one.
  if ((format & DT_END_ELLIPSIS) && !(format & DT_CALCRECT)) {
    pango_layout_set_width(layout, boxW * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int tw = logical.width, th = logical.height;
  if (format & DT_CALCRECT) {
    // Wrapped text keeps the right edge it was given, since that decided where the lines break,
    // and only the bottom moves. Otherwise the right edge moves to fit: left 10 and a text of 40
    // give 50.
    if (!((format & DT_WORDBREAK) && !single)) lprc->right = lprc->left + tw;
    lprc->bottom = lprc->top + th;
    g_object_unref(layout);
    return th;
  }
  // logical.x is where the text starts within the layout; taking it off puts the text itself at
  // the edge. Centring example: left 10, box 100 and text 40 put it at 10 + 30 = 40.
  double x = lprc->left - logical.x, y = lprc->top;
  if (format & DT_CENTER)
    x = lprc->left + (boxW - tw) / 2.0 - logical.x;
  else if (format & DT_RIGHT)
    x = lprc->right - tw - logical.x;
  // Vertical placement applies to single lines; other text starts at the top of the rectangle.
  if (single && (format & DT_VCENTER))
    y = lprc->top + (boxH - th) / 2.0;
  else if (single && (format & DT_BOTTOM))
    y = lprc->bottom - th;
  if (dc->target) {
    cairo_save(dc->cr);
    // The clip lasts until the cairo_restore at the end, so later drawing on the context is not
    // affected.
    if (!(format & DT_NOCLIP)) {
      cairo_rectangle(dc->cr, lprc->left, lprc->top, boxW, boxH);
      cairo_clip(dc->cr);
    }
    if (dc->bkMode == OPAQUE) {
      SetColor(dc->cr, dc->bk);
      cairo_rectangle(dc->cr, std::round(x + logical.x), std::round(y), tw, th);
      cairo_fill(dc->cr);
    }
    SetColor(dc->cr, dc->text);
    cairo_move_to(dc->cr, std::round(x), std::round(y));
    pango_cairo_show_layout(dc->cr, layout);
    if (mnemonic >= 0) {
      PangoRectangle at{};
      // Pango answers in its own units, PANGO_SCALE to a pixel, hence the divisions below.
      pango_layout_index_to_pos(layout, mnemonic, &at);
      // The baseline of the first line, replaced when the loop finds the line that holds the
      // marked letter; in wrapped text that may be a later one.
      int baseline = pango_layout_get_baseline(layout);
      PangoLayoutIter* it = pango_layout_get_iter(layout);
      do {
        PangoRectangle line{};
        pango_layout_iter_get_line_extents(it, nullptr, &line);
        if (at.y >= line.y && at.y < line.y + line.height) {
          baseline = pango_layout_iter_get_baseline(it);
          break;
        }
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
      const double left = std::round(x + at.x / double(PANGO_SCALE)),
                   right = std::round(x + (at.x + at.width) / double(PANGO_SCALE));
      cairo_rectangle(dc->cr, left, std::round(y) + std::round(baseline / double(PANGO_SCALE)) + 1, right - left, 1);
      cairo_fill(dc->cr);
    }
    cairo_restore(dc->cr);
  }
  g_object_unref(layout);
  return th;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c, const INT* lpDx) {
  auto dc = DrawingDc(hdc);
  // Explicit character distances are not supported, and a call that brings them fails instead of
  // drawing with the wrong spacing.
  if (!dc || lpDx || (c && !lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!dc->target) return TRUE;
  cairo_save(dc->cr);
  // The rectangle is filled whatever the background mode is; the mode decides about the ground
  // right behind the text further down.
  if (lprect && (options & ETO_OPAQUE)) {
    SetColor(dc->cr, dc->bk);
    cairo_rectangle(dc->cr, lprect->left, lprect->top, lprect->right - lprect->left, lprect->bottom - lprect->top);
    cairo_fill(dc->cr);
  }
  if (lprect && (options & ETO_CLIPPED)) {
    cairo_rectangle(dc->cr, lprect->left, lprect->top, lprect->right - lprect->left, lprect->bottom - lprect->top);
    cairo_clip(dc->cr);
  }
  if (c) {
    PangoLayout* layout = NewLayout(dc->cr, FontOf(*dc));
    std::string u8 = Utf8Text(lpString, static_cast<int>(c), false, nullptr);
    pango_layout_set_text(layout, u8.c_str(), static_cast<int>(u8.size()));
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    if (dc->bkMode == OPAQUE) {
      SetColor(dc->cr, dc->bk);
      cairo_rectangle(dc->cr, x, y, tw, th);
      cairo_fill(dc->cr);
    }
    SetColor(dc->cr, dc->text);
    cairo_move_to(dc->cr, x, y);
    pango_cairo_show_layout(dc->cr, layout);
    g_object_unref(layout);
  }
  cairo_restore(dc->cr);
  return TRUE;
}

// ---- Lines and shapes ---------------------------------------------------------------------

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  auto dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->pos;
  dc->pos = POINT{x, y};
  return TRUE;
}

// Draws by way of Polyline and then moves the position to the end, also when a null pen or a
// missing target meant that nothing was drawn. A chain of LineTo calls therefore stays connected.
BOOL LineTo(HDC hdc, int x, int y) {
  POINT pts[2];
  auto dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  pts[0] = dc->pos;
  pts[1] = POINT{x, y};
  BOOL r = Polyline(hdc, pts, 2);
  dc->pos = pts[1];
  return r;
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) {
  auto dc = DrawingDc(hdc);
  if (!dc || !apt || cpt < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!dc->target || NullPen(*dc)) return TRUE;
  // The half pixel is added to both coordinates of all points, so the shape keeps its form and
  // just moves onto the pixel centres.
  double o = Half(*dc);
  UsePen(*dc);
  cairo_move_to(dc->cr, apt[0].x + o, apt[0].y + o);
  for (int i = 1; i < cpt; ++i) cairo_line_to(dc->cr, apt[i].x + o, apt[i].y + o);
  cairo_stroke(dc->cr);
  return TRUE;
}

namespace {

// The outline of a rectangle from (l, t) to (r, b) with elliptical corners of radii rx, ry
// (0: square corners) as cairo's path.
void RoundedPath(cairo_t* cr, double l, double t, double r, double b, double rx, double ry) {
  cairo_new_path(cr);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  // A quarter of a unit circle, stretched to rx and ry by the transformation. It is restored
  // before anything is stroked, so the pen's width is not stretched. cairo joins the arcs with
  // straight lines, which become the sides.
  auto corner = [&](double cx, double cy, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  corner(r - rx, t + ry, -M_PI / 2, 0);
  corner(r - rx, b - ry, 0, M_PI / 2);
  corner(l + rx, b - ry, M_PI / 2, M_PI);
  corner(l + rx, t + ry, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A filled shape with its outline: the brush fills the shape, the pen draws its outline
// inside it; the right and bottom edges stay out, and without a pen the shape is one pixel
// smaller still.
BOOL FilledShape(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  auto dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  if (!dc->target) return TRUE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const bool outline = !NullPen(*dc);
  double r = right, b = bottom;
  // Rectangle(0, 0, 10, 10) covers pixels 0 to 9 with a pen, and 0 to 8 without one.
  if (!outline) r -= 1, b -= 1;
  if (r <= left || b <= top) return TRUE;
  // width and height are those of the corner's whole ellipse, so half of each is the radius. They
  // are limited to the shape: a width of 30 on a shape of 20 gives a radius of 10.
  double rx = std::min<double>(std::abs(width), r - left) / 2, ry = std::min<double>(std::abs(height), b - top) / 2;
  if (UseBrush(dc->cr, *dc->brush, dc->brushOrg)) {
    RoundedPath(dc->cr, left, top, r, b, rx, ry);
    cairo_fill(dc->cr);
  }
  if (outline) {
    UsePen(*dc);
    double w = std::max<LONG>(1, dc->pen->pen.lopnWidth.x);
    // The path runs half a pen width inside the edge, so the stroke stays within the shape: with
    // width 2 and edges 0 and 10 it runs from 1 to 9. The radii shrink alike. Filling comes first,
    // so the outline is not covered.
    RoundedPath(dc->cr, left + w / 2, top + w / 2, r - w / 2, b - w / 2, std::max(0.0, rx - w / 2),
                std::max(0.0, ry - w / 2));
    cairo_stroke(dc->cr);
  }
  return TRUE;
}

}  // namespace

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return FilledShape(hdc, left, top, right, bottom, 0, 0);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  return FilledShape(hdc, left, top, right, bottom, width, height);
}

// Takes effect at the next fill, where UseBrush reads it; what is already drawn does not move.
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  auto dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->brushOrg;
  dc->brushOrg = POINT{x, y};
  return TRUE;
}

HGDIOBJ GetStockObject(int i) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  if (i < 0 || i > NULL_PEN || !t.stock[i]) return nullptr;
  return reinterpret_cast<HGDIOBJ>(t.stock[i]);
}

// A hollow brush and a context without a target count as success without drawing. ObjectOf
// resolves the handle, so a colour index plus one works as a brush as well.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  auto dc = DrawingDc(hDC);
  auto b = ObjectOf(reinterpret_cast<HGDIOBJ>(hbr));
  if (!dc || !lprc || !b || b->kind != OBJ_BRUSH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!dc->target) return 1;
  if (UseBrush(dc->cr, *b, dc->brushOrg)) {
    cairo_rectangle(dc->cr, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top);
    cairo_fill(dc->cr);
  }
  return 1;
}

BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
  auto dc = DrawingDc(hDC);
  if (!dc || !lprc) return FALSE;
  if (!dc->target) return TRUE;
  cairo_save(dc->cr);
  // The difference of white and a pixel is the pixel inverted: 200 becomes 55, and 55 becomes 200
  // again. Drawing the same rectangle a second time thus removes it, and callers depend on that.
  cairo_set_operator(dc->cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(dc->cr, 1, 1, 1);
  // Every other pixel of the border, starting at the corner.
  for (LONG x = lprc->left; x < lprc->right; x += 2) {
    cairo_rectangle(dc->cr, x, lprc->top, 1, 1);
    cairo_rectangle(dc->cr, x, lprc->bottom - 1, 1, 1);
  }
  // Starts two rows down and stops before the bottom row, as the loop above has done the corners
  // and both horizontal edges.
  for (LONG y = lprc->top + 2; y < lprc->bottom - 1; y += 2) {
    cairo_rectangle(dc->cr, lprc->left, y, 1, 1);
    cairo_rectangle(dc->cr, lprc->right - 1, y, 1, 1);
  }
  // One fill for all the dots: where they overlap, as in a rectangle one pixel high, each pixel is
  // inverted once. Filling them one by one would invert such a pixel back.
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
  return TRUE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  auto dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  std::shared_ptr<Dc> src;
  // The other operations read no source, so their hdcSrc may be null and is not looked up.
  if (rop == SRCCOPY) {
    src = DcOf(hdcSrc);
    if (!src) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (!dc->target) return TRUE;
  cairo_save(dc->cr);
  cairo_rectangle(dc->cr, x, y, cx, cy);
  switch (rop) {
    case SRCCOPY: {
      if (!src->target) break;
      // From the destination's coordinates to the source's device pixels: the source's own
      // transformation (its window's place and scale) after the shift by (x1 - x, y1 - y).
      cairo_matrix_t toSrc;
      cairo_get_matrix(src->cr, &toSrc);
      cairo_matrix_t shift;
      cairo_matrix_init_translate(&shift, x1 - x, y1 - y);
      cairo_matrix_t m;
      // The shift applies first, then the source's transformation. Copying from x1 = 0 to x = 10
      // out of a 2x source, destination 12 becomes 2 and then image pixel 4.
      cairo_matrix_multiply(&m, &shift, &toSrc);
      cairo_pattern_t* p = cairo_pattern_create_for_surface(src->target->s);
      cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
      cairo_pattern_set_matrix(p, &m);
      cairo_set_source(dc->cr, p);
      cairo_pattern_destroy(p);
      // Replaces the destination's pixels instead of blending over them, so transparency in the
      // source is copied too.
      cairo_set_operator(dc->cr, CAIRO_OPERATOR_SOURCE);
      cairo_fill(dc->cr);
      break;
    }
    case PATCOPY:
      // With a hollow brush the path has to be dropped by hand: cairo_restore does not remove it,
      // and the next fill would paint it.
      if (UseBrush(dc->cr, *dc->brush, dc->brushOrg))
        cairo_fill(dc->cr);
      else
        cairo_new_path(dc->cr);
      break;
    case BLACKNESS:
      cairo_set_source_rgb(dc->cr, 0, 0, 0);
      cairo_fill(dc->cr);
      break;
    case WHITENESS:
      cairo_set_source_rgb(dc->cr, 1, 1, 1);
      cairo_fill(dc->cr);
      break;
    default:
      cairo_restore(dc->cr);
      // Raster operations other than the four above are refused, so a program can notice it.
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
  cairo_restore(dc->cr);
  return TRUE;
}

// ---- Icons and images ---------------------------------------------------------------------

namespace {

// Distinct from the OBJ_ kinds, which makes SelectObject and GetObjectW refuse an icon's handle
// and lets IconOf and DestroyIcon refuse that of a pen or bitmap.
constexpr int kIconKind = 0x100;  // the objects table's icons (not a GDI object kind)

struct PngReader {
  std::string_view data;
  size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // cairo expects the full length or an error; data that ends early therefore makes the decoding
  // fail as a whole.
  if (r->data.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// The PNG as a cairo image (premultiplied ARGB), or nullptr.
std::shared_ptr<Surface> DecodePng(std::string_view png) {
  PngReader reader{png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Even a failed load returns a surface object, which has to be released.
    cairo_surface_destroy(s);
    return nullptr;
  }
  return std::make_shared<Surface>(s);
}

// A copy of `src` at cx x cy pixels (nearest pixels when the size changes).
std::shared_ptr<Surface> Resized(cairo_surface_t* src, cairo_format_t format, int cx, int cy) {
  int w = cairo_image_surface_get_width(src);
  int h = cairo_image_surface_get_height(src);
  auto out = std::make_shared<Surface>(cairo_image_surface_create(format, cx, cy));
  cairo_t* cr = cairo_create(out->s);
  // The scale is output over source size: 16 to 32 pixels doubles each pixel, and nearest
  // filtering keeps the edges hard.
  cairo_scale(cr, static_cast<double>(cx) / w, static_cast<double>(cy) / h);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  // Copies the pixels with their alpha as they are, with no blending onto the new surface.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return out;
}

// A binary's pictures decoded once per process: a window that loads its icons each time it
// opens decodes none again. Keyed by the bytes themselves (a module loaded again may place
// other pictures at the same addresses); every load gets its own copy at the size asked, made
// under the lock since a cairo surface is not shared between threads while it is read.
constexpr size_t kDecodedPictures = 256;
std::mutex g_decodedLock;
std::unordered_map<std::string, std::shared_ptr<Surface>>& DecodedPictures() {
  static auto* map = new std::unordered_map<std::string, std::shared_ptr<Surface>>();
  return *map;
}

// The picture at cx x cy pixels (its own size where cx or cy is 0 or less), or nullptr when
// the bytes are no picture.
std::shared_ptr<Surface> PictureCopy(std::string_view png, cairo_format_t format, int cx, int cy) {
  std::lock_guard<std::mutex> g(g_decodedLock);
  auto& map = DecodedPictures();
  auto it = map.find(std::string(png));
  if (it == map.end()) {
    auto decoded = DecodePng(png);
    // A failure is not remembered: the same bytes are tried again at the next load.
    if (!decoded) return nullptr;
    // Emptied as a whole when full. Copies handed out earlier are surfaces of their own and stay
    // valid.
    if (map.size() >= kDecodedPictures) map.clear();
    it = map.emplace(std::string(png), std::move(decoded)).first;
  }
  cairo_surface_t* src = it->second->s;
  if (cx <= 0) cx = cairo_image_surface_get_width(src);
  if (cy <= 0) cy = cairo_image_surface_get_height(src);
  return Resized(src, format, cx, cy);
}

std::shared_ptr<Obj> IconOf(HICON h) {
  auto o = ObjectOf(reinterpret_cast<HGDIOBJ>(h));
  return o && o->kind == kIconKind ? o : nullptr;
}

}  // namespace

namespace plat::win {

HBITMAP BitmapFromPng(std::string_view png) {
  // Bitmaps are opaque: what transparency the file has is dropped.
  auto copy = PictureCopy(png, CAIRO_FORMAT_RGB24, 0, 0);
  if (!copy) return nullptr;
  int w = cairo_image_surface_get_width(copy->s);
  int h = cairo_image_surface_get_height(copy->s);
  auto o = std::make_shared<Obj>();
  o->kind = OBJ_BITMAP;
  o->bitmap = Bitmap{std::move(copy), w, h, 1};
  return reinterpret_cast<HBITMAP>(AddObject(std::move(o)));
}

HICON IconFromPng(std::string_view png, int cx, int cy) {
  auto copy = PictureCopy(png, CAIRO_FORMAT_ARGB32, cx, cy);
  if (!copy) return nullptr;
  cx = cairo_image_surface_get_width(copy->s);
  cy = cairo_image_surface_get_height(copy->s);
  auto o = std::make_shared<Obj>();
  o->kind = kIconKind;
  o->bitmap = Bitmap{std::move(copy), cx, cy, 1};
  return reinterpret_cast<HICON>(AddObject(std::move(o)));
}

// The new icon has its own pixels and handle: the original may be destroyed afterwards, and both
// have to be destroyed.
HICON CopyIconSized(HICON icon, int cx, int cy) {
  auto src = IconOf(icon);
  if (!src || cx <= 0 || cy <= 0) return nullptr;
  auto o = std::make_shared<Obj>();
  o->kind = kIconKind;
  o->bitmap = Bitmap{Resized(src->bitmap.surface->s, CAIRO_FORMAT_ARGB32, cx, cy), cx, cy, 1};
  return reinterpret_cast<HICON>(AddObject(std::move(o)));
}

// Writes cx * cy premultiplied ARGB pixels without gaps, so out must have room for that many. One
// size per icon is kept; asking for two sizes in turn makes the picture anew each time.
bool IconPixels(HICON icon, int cx, int cy, DWORD* out) {
  auto src = IconOf(icon);
  if (!src || cx <= 0 || cy <= 0) return false;
  const size_t count = static_cast<size_t>(cx) * static_cast<size_t>(cy);
  {
    // The tray asks for the same icons at the same size again and again.
    std::lock_guard<std::mutex> g(IconSizedLock());
    if (src->sizedCx == cx && src->sizedCy == cy && src->sized.size() == count) {
      std::memcpy(out, src->sized.data(), count * sizeof(DWORD));
      return true;
    }
  }
  // Done without the lock, so a slow resize does not hold up other icons. Two threads may both do
  // the work, with the same result.
  auto copy = Resized(src->bitmap.surface->s, CAIRO_FORMAT_ARGB32, cx, cy);
  cairo_surface_flush(copy->s);
  const unsigned char* data = cairo_image_surface_get_data(copy->s);
  const int stride = cairo_image_surface_get_stride(copy->s);
  for (int y = 0; y < cy; ++y) std::memcpy(out + y * cx, data + y * stride, static_cast<size_t>(cx) * 4);
  std::lock_guard<std::mutex> g(IconSizedLock());
  src->sized.assign(out, out + count);
  src->sizedCx = cx;
  src->sizedCy = cy;
  return true;
}

// The opposite of IconPixels: the pixels are premultiplied ARGB without gaps between the rows, and
// they are copied, so the caller may free them.
HICON IconFromPixels(const DWORD* pixels, int cx, int cy) {
  if (!pixels || cx <= 0 || cy <= 0) return nullptr;
  auto surface = std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy));
  cairo_surface_flush(surface->s);
  unsigned char* data = cairo_image_surface_get_data(surface->s);
  const int stride = cairo_image_surface_get_stride(surface->s);
  for (int y = 0; y < cy; ++y) std::memcpy(data + y * stride, pixels + y * cx, static_cast<size_t>(cx) * 4);
  // Tells cairo that the pixels were changed behind its back; flush before and mark_dirty after
  // belong together around direct access.
  cairo_surface_mark_dirty(surface->s);
  auto o = std::make_shared<Obj>();
  o->kind = kIconKind;
  o->bitmap = Bitmap{std::move(surface), cx, cy, 1};
  return reinterpret_cast<HICON>(AddObject(std::move(o)));
}

// The same handle is given to all who ask for this kind of icon, so callers must not destroy it:
// the map would go on handing out a dead handle.
HICON MessageBoxIcon(UINT mbIcon) {
  // Kept for the process, as the platform's own icons are, and never destroyed: a window
  // thread may still show a box while the process exits.
  static auto& lock = *new std::mutex;
  static auto& made = *new std::map<UINT, HICON>;
  std::lock_guard<std::mutex> g(lock);
  if (auto it = made.find(mbIcon); it != made.end()) return it->second;
  constexpr int kSize = 32;
  auto surface = std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize));
  cairo_t* cr = cairo_create(surface->s);
  const char* glyph = "";
  COLORREF ground = RGB(0, 82, 156), ink = RGB(255, 255, 255);
  switch (mbIcon) {
    case MB_ICONHAND:
      ground = RGB(200, 0, 0);
      break;
    case MB_ICONQUESTION:
      glyph = "?";
      break;
    case MB_ICONEXCLAMATION:
      glyph = "!";
      ground = RGB(240, 190, 0);
      ink = RGB(0, 0, 0);
      break;
    default:
      glyph = "i";
      break;
  }
  SetColor(cr, ground);
  if (mbIcon == MB_ICONEXCLAMATION) {
    cairo_move_to(cr, 16, 2);
    cairo_line_to(cr, 31, 29);
    cairo_line_to(cr, 1, 29);
    cairo_close_path(cr);
  } else {
    // Any other kind gets a disc; the warning alone stands on a triangle.
    cairo_arc(cr, 16, 16, 14.5, 0, 2 * 3.14159265358979);
  }
  cairo_fill(cr);
  SetColor(cr, ink);
  if (mbIcon == MB_ICONHAND) {
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, 10, 10);
    cairo_line_to(cr, 22, 22);
    cairo_move_to(cr, 22, 10);
    cairo_line_to(cr, 10, 22);
    cairo_stroke(cr);
  } else {
    LOGFONTW f{};
    f.lfHeight = -20;
    f.lfWeight = FW_BOLD;
    PangoLayout* layout = NewLayout(cr, f);
    pango_layout_set_text(layout, glyph, -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // The triangle is wide at the bottom, so its mark sits 3 pixels below the middle.
    cairo_move_to(cr, (kSize - w) / 2.0, (kSize - h) / 2.0 + (mbIcon == MB_ICONEXCLAMATION ? 3 : 0));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface->s);
  auto o = std::make_shared<Obj>();
  o->kind = kIconKind;
  o->bitmap = Bitmap{std::move(surface), kSize, kSize, 1};
  HICON icon = reinterpret_cast<HICON>(AddObject(std::move(o)));
  made[mbIcon] = icon;
  return icon;
}

// Cuts an image strip into icons of cx by cy and appends their handles to out, which then belong
// to the caller. A pixel is made transparent by the colour key or, where there is a mask, by the
// mask.
bool IconsFromStrip(HBITMAP image, HBITMAP mask, bool useColour, COLORREF maskColour, int cx, int cy,
                    std::vector<HICON>* out) {
  auto img = ObjectOf(reinterpret_cast<HGDIOBJ>(image));
  auto msk = mask ? ObjectOf(reinterpret_cast<HGDIOBJ>(mask)) : nullptr;
  if (!img || img->kind != OBJ_BITMAP || (mask && (!msk || msk->kind != OBJ_BITMAP)) || cx <= 0 || cy <= 0)
    return false;
  // A device pixel of a bitmap as 0x00RRGGBB (its top left image pixel).
  auto pixel = [](const Bitmap& b, int x, int y) -> uint32_t {
    cairo_surface_t* sf = b.surface->s;
    cairo_surface_flush(sf);
    const unsigned char* data = cairo_image_surface_get_data(sf);
    int stride = cairo_image_surface_get_stride(sf);
    uint32_t v;
    std::memcpy(&v, data + static_cast<size_t>(y * b.scale) * static_cast<size_t>(stride) + x * b.scale * 4, 4);
    return v & 0xFFFFFF;
  };
  const Bitmap& b = img->bitmap;
  // A COLORREF has red lowest, an image pixel has blue lowest, so red and blue change places:
  // RGB(255, 128, 0) is 0x0080FF and becomes 0xFF8000. CLR_DEFAULT takes the strip's top left
  // pixel instead.
  uint32_t key = RGB(GetBValue(maskColour), GetGValue(maskColour), GetRValue(maskColour));  // as 0x00RRGGBB
  if (useColour && maskColour == CLR_DEFAULT) key = pixel(b, 0, 0);
  // A rest narrower than cx is ignored: a strip of 40 with cx 16 gives two icons. Rows below the
  // strip's height stay transparent.
  for (int first = 0; first + cx <= b.width; first += cx) {
    std::vector<DWORD> px(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
    for (int y = 0; y < cy && y < b.height; ++y)
      for (int x = 0; x < cx; ++x) {
        uint32_t c = pixel(b, first + x, y);
        bool clear = useColour && c == key;
        if (msk && first + x < msk->bitmap.width && y < msk->bitmap.height) {
          uint32_t m = pixel(msk->bitmap, first + x, y);
          // A mask's light pixels are the picture's transparent ones.
          clear = ((m >> 16 & 0xFF) + (m >> 8 & 0xFF) + (m & 0xFF)) >= 3 * 128;
        }
        px[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)] = clear ? 0 : (0xFF000000u | c);
      }
    out->push_back(IconFromPixels(px.data(), cx, cy));
  }
  return true;
}

// Draws the icon at its own size and tints it: amount is the opacity of the colour, 0 for none and
// 1 for the full colour.
bool DrawIconBlend(HDC hdc, int x, int y, HICON icon, COLORREF colour, double amount) {
  auto dc = DcOf(hdc);
  auto ic = IconOf(icon);
  if (!dc || !ic) return false;
  if (!DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL)) return false;
  if (!dc->target || amount <= 0) return true;
  // The colour laid over the picture's own pixels (its mask keeps the rest as it was).
  cairo_save(dc->cr);
  cairo_set_source_rgba(dc->cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0,
                        amount);
  cairo_pattern_t* mask = cairo_pattern_create_for_surface(ic->bitmap.surface->s);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, -x, -y);
  cairo_pattern_set_matrix(mask, &m);
  cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
  // The colour goes through the icon's alpha, so transparent pixels stay untouched. The matrix
  // above moves the mask to (x, y), where the icon was drawn.
  cairo_mask(dc->cr, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(dc->cr);
  return true;
}

bool IconSize(HICON icon, int* cx, int* cy) {
  auto o = IconOf(icon);
  if (!o) return false;
  *cx = o->bitmap.width;
  *cy = o->bitmap.height;
  return true;
}

}  // namespace plat::win

BOOL DestroyIcon(HICON hIcon) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(Key(hIcon));
  // The kind is checked so that a pen or bitmap passed by mistake is not removed from the shared
  // table.
  if (it == t.objects.end() || it->second->kind != kIconKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t.objects.erase(it);
  return TRUE;
}

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags) {
  (void)istepIfAniCur;
  auto dc = DrawingDc(hdc);
  auto icon = IconOf(hIcon);
  if (!dc || !icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Bitmap& b = icon->bitmap;
  // A size of 0 or less means the icon's own, which DrawIcon and DrawIconBlend use.
  int cx = cxWidth > 0 ? cxWidth : b.width;
  int cy = cyWidth > 0 ? cyWidth : b.height;
  if (!dc->target) return TRUE;
  cairo_save(dc->cr);
  if (hbrFlickerFreeDraw) {
    // The icon is drawn over the brush.
    if (auto brush = ObjectOf(reinterpret_cast<HGDIOBJ>(hbrFlickerFreeDraw)); brush && brush->kind == OBJ_BRUSH) {
      cairo_rectangle(dc->cr, xLeft, yTop, cx, cy);
      if (UseBrush(dc->cr, *brush, dc->brushOrg))
        cairo_fill(dc->cr);
      else
        cairo_new_path(dc->cr);
    }
  }
  cairo_rectangle(dc->cr, xLeft, yTop, cx, cy);
  // Confines the cairo_paint calls below, which would otherwise cover all of the context, to the
  // icon's rectangle.
  cairo_clip(dc->cr);
  cairo_translate(dc->cr, xLeft, yTop);
  cairo_scale(dc->cr, static_cast<double>(cx) / b.width, static_cast<double>(cy) / b.height);
  cairo_set_source_surface(dc->cr, b.surface->s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(dc->cr), CAIRO_FILTER_NEAREST);
  // DI_MASK alone cuts the icon's shape out in black; DI_IMAGE alone draws it without its mask.
  UINT what = diFlags & DI_NORMAL;
  if (what == DI_IMAGE) {
    cairo_set_operator(dc->cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(dc->cr);
  } else if (what == DI_MASK) {
    cairo_pattern_t* mask = cairo_get_source(dc->cr);
    // cairo_get_source only lends the pattern, and setting the black source releases it. The extra
    // reference keeps it alive until it has served as the mask.
    cairo_pattern_reference(mask);
    cairo_set_source_rgb(dc->cr, 0, 0, 0);
    cairo_mask(dc->cr, mask);
    cairo_pattern_destroy(mask);
  } else {
    cairo_paint(dc->cr);
  }
  cairo_restore(dc->cr);
  return TRUE;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) { return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL); }

// ---- Cursors ------------------------------------------------------------------------------

namespace {

constexpr int kCursorKind = 0x200;  // the objects table's cursors

struct CursorState {
  std::mutex lock;
  uintptr_t arrow = 0, wait = 0;
  HCURSOR current = nullptr;
  // The cursor shows while the count is 0 or more. From -1, the first ShowCursor(TRUE) brings it
  // to 0 and thereby into view.
  int count = -1;  // no mouse: hidden until a program shows it
};

CursorState& Cursors() {
  static CursorState* c = [] {
    auto* c = new CursorState;
    for (uintptr_t* slot : {&c->arrow, &c->wait}) {
      auto o = std::make_shared<Obj>();
      o->kind = kCursorKind;
      // Marks them as stock, so DeleteObject cannot take these shared cursors away.
      o->stock = true;
      *slot = reinterpret_cast<uintptr_t>(AddObject(std::move(o)));
    }
    c->current = reinterpret_cast<HCURSOR>(c->arrow);
    return c;
  }();
  return *c;
}

}  // namespace

// Knows the arrow and the wait cursor of the system. The two handles are set once when the state
// is built, so they are read without the lock.
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  auto& c = Cursors();
  if (!hInstance && lpCursorName == IDC_ARROW) return reinterpret_cast<HCURSOR>(c.arrow);
  if (!hInstance && lpCursorName == IDC_WAIT) return reinterpret_cast<HCURSOR>(c.wait);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Answers the cursor replaced, so that a program can put it back. A null handle is accepted and
// leaves nothing to show.
HCURSOR SetCursor(HCURSOR hCursor) {
  auto& c = Cursors();
  std::lock_guard<std::mutex> g(c.lock);
  std::swap(c.current, hCursor);
  return hCursor;
}

HCURSOR GetCursor() {
  auto& c = Cursors();
  std::lock_guard<std::mutex> g(c.lock);
  return c.current;
}

// Calls nest: each hide needs a show of its own. The new count is returned.
int ShowCursor(BOOL bShow) {
  auto& c = Cursors();
  std::lock_guard<std::mutex> g(c.lock);
  return bShow ? ++c.count : --c.count;
}

namespace kvwin {

// What is to be drawn: the current cursor, or null while the count is negative.
HCURSOR ShownCursor() {
  auto& c = Cursors();
  std::lock_guard<std::mutex> g(c.lock);
  return c.count >= 0 ? c.current : nullptr;
}

}  // namespace kvwin

// ---- System colours -----------------------------------------------------------------------

DWORD GetSysColor(int nIndex) {
  // Indexed directly by the COLOR_ constants, so the order of the entries must not change.
  // DrawCaptionBar and the system colour brushes take their colours from here.
  static const COLORREF kScheme[COLOR_STATICTEXT + 1] = {
      RGB(200, 200, 200),  // COLOR_SCROLLBAR
      RGB(0, 82, 156),     // COLOR_BACKGROUND
      RGB(0, 82, 156),     // COLOR_ACTIVECAPTION
      RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
      RGB(255, 255, 255),  // COLOR_MENU
      RGB(255, 255, 255),  // COLOR_WINDOW
      RGB(0, 0, 0),        // COLOR_WINDOWFRAME
      RGB(0, 0, 0),        // COLOR_MENUTEXT
      RGB(0, 0, 0),        // COLOR_WINDOWTEXT
      RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
      RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
      RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
      RGB(128, 128, 128),  // COLOR_APPWORKSPACE
      RGB(0, 82, 156),     // COLOR_HIGHLIGHT
      RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
      RGB(222, 222, 222),  // COLOR_BTNFACE
      RGB(128, 128, 128),  // COLOR_BTNSHADOW
      RGB(128, 128, 128),  // COLOR_GRAYTEXT
      RGB(0, 0, 0),        // COLOR_BTNTEXT
      RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
      RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
      RGB(0, 0, 0),        // COLOR_3DDKSHADOW
      RGB(224, 224, 224),  // COLOR_3DLIGHT
      RGB(0, 0, 0),        // COLOR_INFOTEXT
      RGB(255, 255, 225),  // COLOR_INFOBK
      RGB(255, 255, 255),  // COLOR_STATIC
      RGB(0, 0, 0),        // COLOR_STATICTEXT
  };
  int i = nIndex & ~SYS_COLOR_INDEX_FLAG;
  // An unknown index gives 0, which cannot be told from black.
  if (i < 0 || i > COLOR_STATICTEXT) return 0;
  return kScheme[i];
}

HBRUSH GetSysColorBrush(int nIndex) {
  int i = nIndex & ~SYS_COLOR_INDEX_FLAG;
  if (i < 0 || i > COLOR_STATICTEXT) return nullptr;
  // The handle is the index plus one, so 0 stays free for null: COLOR_WINDOW, index 5, gives 6. No
  // object is made here; ObjectOf does that when the brush is first used.
  return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(i + 1));
}

namespace plat::win {

void DrawDisc(HDC hdc, double cx, double cy, double radius, COLORREF color) {
  auto dc = DcOf(hdc);
  if (!dc || !dc->target) return;
  cairo_save(dc->cr);
  // Switched on for the disc, whose round edge would look jagged without it; the restore brings
  // back the context's setting.
  cairo_set_antialias(dc->cr, CAIRO_ANTIALIAS_GRAY);
  SetColor(dc->cr, color);
  cairo_arc(dc->cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
}

}  // namespace plat::win

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration for the life of the process by design; the leak
// checker of sanitized builds is told so.
extern "C" KV_EXPORT const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
