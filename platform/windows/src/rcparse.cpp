// The text form of resources (see plat/resources.h): tokenizer and parser, shared by the
// build tool kvrc and the run-time loader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "plat/dialogs.h"
#include "plat/resources.h"

namespace plat::win {
namespace {

// Parses resource text line by line into a ResourceSet, and reads and writes the binary pack that
// carries such text together with image bytes. ParseResources gives the text to a Parser; Next
// tokenizes one line at a time into toks_, and the statement methods consume those tokens through
// pos_, with STRINGTABLE, MENU and DIALOG pulling further lines until their END. Nothing is thrown
// on bad text: the first reason is kept in err_, false travels up to Run, and Run adds the line
// number. WriteResourcePack and ReadResourcePack share one little-endian layout, so a change to
// either has to be made in both.
const std::unordered_map<std::string, DWORD>& StyleNames() {
  // Built on the first call and shared afterwards. Lookups are case-sensitive, and Style rejects a
  // word that is not in this table.
  static const std::unordered_map<std::string, DWORD> names = {
      {"WS_OVERLAPPED", WS_OVERLAPPED},
      {"WS_POPUP", WS_POPUP},
      {"WS_CHILD", WS_CHILD},
      {"WS_VISIBLE", WS_VISIBLE},
      {"WS_DISABLED", WS_DISABLED},
      {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
      {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
      {"WS_MAXIMIZE", WS_MAXIMIZE},
      {"WS_CAPTION", WS_CAPTION},
      {"WS_BORDER", WS_BORDER},
      {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL},
      {"WS_HSCROLL", WS_HSCROLL},
      {"WS_SYSMENU", WS_SYSMENU},
      {"WS_THICKFRAME", WS_THICKFRAME},
      {"WS_GROUP", WS_GROUP},
      {"WS_TABSTOP", WS_TABSTOP},
      {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
      {"WS_EX_TOPMOST", WS_EX_TOPMOST},
      {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
      {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE},
      {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
      {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
      {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
      {"WS_EX_NOACTIVATE", WS_EX_NOACTIVATE},
      {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP},
      {"DS_SETFONT", DS_SETFONT},
      {"DS_MODALFRAME", DS_MODALFRAME},
      {"DS_SETFOREGROUND", DS_SETFOREGROUND},
      {"DS_CONTROL", DS_CONTROL},
      {"DS_CENTER", DS_CENTER},
      {"BS_PUSHBUTTON", BS_PUSHBUTTON},
      {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
      {"BS_CHECKBOX", BS_CHECKBOX},
      {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
      {"BS_RADIOBUTTON", BS_RADIOBUTTON},
      {"BS_3STATE", BS_3STATE},
      {"BS_AUTO3STATE", BS_AUTO3STATE},
      {"BS_GROUPBOX", BS_GROUPBOX},
      {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
      {"BS_OWNERDRAW", BS_OWNERDRAW},
      {"BS_LEFTTEXT", BS_LEFTTEXT},
      {"BS_NOTIFY", BS_NOTIFY},
      {"SS_LEFT", SS_LEFT},
      {"SS_CENTER", SS_CENTER},
      {"SS_RIGHT", SS_RIGHT},
      {"SS_ICON", SS_ICON},
      {"SS_BITMAP", SS_BITMAP},
      {"SS_NOPREFIX", SS_NOPREFIX},
      {"SS_NOTIFY", SS_NOTIFY},
      {"ES_LEFT", ES_LEFT},
      {"ES_CENTER", ES_CENTER},
      {"ES_RIGHT", ES_RIGHT},
      {"ES_MULTILINE", ES_MULTILINE},
      {"ES_UPPERCASE", ES_UPPERCASE},
      {"ES_LOWERCASE", ES_LOWERCASE},
      {"ES_PASSWORD", ES_PASSWORD},
      {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
      {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
      {"ES_NOHIDESEL", ES_NOHIDESEL},
      {"ES_READONLY", ES_READONLY},
      {"LVS_REPORT", 0x0001},
      {"LVS_SINGLESEL", 0x0004},
      {"LVS_SHOWSELALWAYS", 0x0008},
      {"LVS_OWNERDRAWFIXED", 0x0400},
      {"LVS_NOCOLUMNHEADER", 0x4000},
      {"TVS_HASBUTTONS", 0x0001},
      {"TVS_HASLINES", 0x0002},
      {"TVS_LINESATROOT", 0x0004},
      {"TVS_SHOWSELALWAYS", 0x0020},
      {"LBS_NOTIFY", LBS_NOTIFY},
      {"LBS_SORT", LBS_SORT},
      {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
      {"LBS_STANDARD", LBS_STANDARD},
      {"CBS_SIMPLE", CBS_SIMPLE},
      {"CBS_DROPDOWN", CBS_DROPDOWN},
      {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
      {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
      {"CBS_SORT", CBS_SORT},
      {"ES_WANTRETURN", ES_WANTRETURN},
      {"ES_NUMBER", ES_NUMBER},
  };
  return names;
}

// For a String, text holds the characters between the quotes with escapes already resolved; number
// is meaningful for the Number kind alone.
struct Token {
  enum Kind { Word, Number, String, Bar, End } kind = End;
  std::string text;
  long long number = 0;
};

// Converts UTF-8 to UTF-16 (the files are UTF-8).
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    // The lead byte gives the sequence length and the first bits. For E2 82 AC, 0xE2 >> 4 is 14,
    // so n is 3 and cp starts as 2; the two following bytes make it 0x82 and then 0x20AC.
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c >> 5) == 6)
      cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14)
      cp = c & 0x0F, n = 3;
    else
      cp = c & 0x07, n = 4;
    // The size check keeps a sequence cut short at the end of the text from reading past it; cp
    // then has just the bits found so far.
    for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    i += static_cast<size_t>(n);
    // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction, which gives 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Appends to out without clearing it, so Next empties the vector first. An empty or comment-only
// line succeeds with no tokens. On failure err is set and the tokens found before the error stay
// in out.
bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& err) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Commas count as blanks, so "10, 20" and "10 20" give the same tokens and the parser cannot
    // tell where a comma stood.
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      ++i;
    } else if (c == '#') {
      // A # inside quotes does not get here, because the string branch consumes the whole literal.
      break;
    } else if (c == '|') {
      out.push_back({Token::Bar, "|", 0});
      ++i;
    } else if (c == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          d = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        s.push_back(d);
      }
      if (!closed) {
        err = "text without its closing quote";
        return false;
      }
      out.push_back({Token::String, s, 0});
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // All letters and digits that follow are taken along, so 0x1F stays whole and 12ab is
      // refused instead of being split into a number and a word.
      size_t j = i + 1;
      while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])))) ++j;
      std::string t = line.substr(i, j - i);
      char* end = nullptr;
      // Base 0 lets the prefix choose: 0x10 is 16, 010 is octal 8. Characters left at end, as with
      // a lone "-", make the number bad.
      long long v = std::strtoll(t.c_str(), &end, 0);
      if (!end || *end) {
        err = "bad number '" + t + "'";
        return false;
      }
      out.push_back({Token::Number, t, v});
      i = j;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i + 1;
      while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
      out.push_back({Token::Word, line.substr(i, j - i), 0});
      i = j;
    } else {
      err = std::string("unexpected character '") + c + "'";
      return false;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(const std::string& text) {
    size_t start = 0;
    // The <= gives an empty text, or one that ends in a newline, a last empty line, which Next
    // skips. With no newline left, start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      lines_.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
  }

  // Next and Statement return false on errors, and Next also at the normal end, so err_ alone
  // decides the result. On failure out may already hold earlier statements. The error pointer may
  // be null.
  bool Run(ResourceSet* out, std::string* error) {
    while (Next()) {
      if (!Statement(out)) break;
    }
    if (err_.empty()) return true;
    if (error) *error = (eof_ ? std::string("end of file") : "line " + std::to_string(line_)) + ": " + err_;
    return false;
  }

 private:
  // Moves to the next line with tokens; false at the end (or on a tokenizer error).
  bool Next() {
    while (next_ < lines_.size()) {
      // next_ is advanced before use, so line_ is the 1-based number of the line being tokenized,
      // as shown in error messages.
      line_ = static_cast<int>(++next_);
      toks_.clear();
      pos_ = 0;
      if (!Tokenize(lines_[next_ - 1], toks_, err_)) return false;
      if (!toks_.empty()) return true;
    }
    eof_ = true;
    return false;
  }
  // Returns false so that callers can record a reason and leave in one step. The block readers
  // report a missing END whenever Next fails, and keeping the earlier err_ lets a tokenizer error
  // win over that message.
  bool Fail(const std::string& e) {
    if (err_.empty()) err_ = e;  // the first reason counts
    return false;
  }
  bool More() const { return pos_ < toks_.size(); }
  // Only looks: the caller advances pos_ once it accepts the word. At the end of the line it is
  // false, so no separate More check is needed.
  bool IsWord(const char* w) const { return More() && toks_[pos_].kind == Token::Word && toks_[pos_].text == w; }
  bool Num(long long& v) {
    if (!More() || toks_[pos_].kind != Token::Number) return Fail("number expected");
    v = toks_[pos_++].number;
    return true;
  }
  bool Int(int& v) {
    long long x;
    if (!Num(x)) return false;
    v = static_cast<int>(x);
    return true;
  }
  bool Str(std::u16string& s) {
    if (!More() || toks_[pos_].kind != Token::String) return Fail("text in quotes expected");
    s = Utf16(toks_[pos_++].text);
    return true;
  }
  // Called when a line should be used up, so that leftover tokens are an error and not silently
  // ignored.
  bool Done() { return More() ? Fail("unexpected '" + toks_[pos_].text + "'") : true; }

  // NAME | NAME | number, with NOT NAME clearing bits of `base`.
  bool Style(DWORD& v) {
    bool first = true;
    while (More()) {
      if (!first) {
        // A term not preceded by a bar belongs to the next field and is left unread. As commas
        // leave no token, this is the only mark of where a style ends.
        if (toks_[pos_].kind != Token::Bar) break;
        ++pos_;
      }
      first = false;
      bool negate = false;
      if (IsWord("NOT")) {
        negate = true;
        ++pos_;
      }
      // Catches a line that stops after a bar or after NOT.
      if (!More()) return Fail("style expected");
      DWORD bits;
      const Token& t = toks_[pos_];
      if (t.kind == Token::Number) {
        bits = static_cast<DWORD>(t.number);
      } else if (t.kind == Token::Word) {
        auto it = StyleNames().find(t.text);
        if (it == StyleNames().end()) return Fail("unknown style '" + t.text + "'");
        bits = it->second;
      } else {
        return Fail("style expected");
      }
      ++pos_;
      if (negate)
        v &= ~bits;
      else
        v |= bits;
    }
    return true;
  }
  bool StyleStarts() const { return More() && (toks_[pos_].kind == Token::Word || toks_[pos_].kind == Token::Number); }

  // Picks the reader by the line's first word. That word is still unread when Strings, Dialog and
  // Image are called, so each of them steps over it first.
  bool Statement(ResourceSet* out) {
    if (IsWord("STRINGTABLE")) return Strings(out);
    if (IsWord("MENU")) {
      ++pos_;
      int id;
      if (!Int(id) || !Done()) return false;
      MenuTemplate m;
      // The root is marked like a nested POPUP, so MenuBody fills both in the same way.
      m.flags = MF_POPUP;
      if (!MenuBody(m)) return false;
      out->menus[static_cast<UINT>(id)] = std::move(m);
      return true;
    }
    if (IsWord("DIALOG")) return Dialog(out);
    if (IsWord("ICON")) return Image(out->icons, "icon");
    if (IsWord("BITMAP")) return Image(out->bitmaps, "bitmap");
    return Fail("STRINGTABLE, MENU, DIALOG, ICON or BITMAP expected");
  }

  // ICON id "file.png" / BITMAP id "file.png": a PNG file beside the resource file.
  bool Image(std::map<UINT, std::string>& images, const std::string& what) {
    ++pos_;
    int id;
    if (!Int(id)) return false;
    if (!More() || toks_[pos_].kind != Token::String) return Fail("file name in quotes expected");
    // The name is kept as the UTF-8 bytes of the file and not passed through Str, because the map
    // holds std::string.
    std::string file = toks_[pos_++].text;
    if (!Done()) return false;
    // Image ids run from 1 to 65535; Strings accepts 0 as well.
    if (id <= 0 || id > 0xFFFF) return Fail(what + " id out of range");
    if (file.empty()) return Fail("empty file name");
    // emplace leaves an existing entry alone and reports it, which turns a repeated id into an
    // error.
    if (!images.emplace(static_cast<UINT>(id), file).second) return Fail(what + " " + std::to_string(id) + " twice");
    return true;
  }

  bool Strings(ResourceSet* out) {
    ++pos_;
    if (!Done()) return false;
    while (Next()) {
      if (IsWord("END")) {
        ++pos_;
        return Done();
      }
      int id;
      std::u16string s;
      if (!Int(id) || !Str(s) || !Done()) return false;
      if (id < 0 || id > 0xFFFF) return Fail("string id out of range");
      if (!out->strings.emplace(static_cast<UINT>(id), s).second)
        return Fail("string " + std::to_string(id) + " twice");
    }
    // Reached when Next fails, either because the text ran out or because a line did not tokenize.
    return Fail("END expected");
  }

  // Calls itself for each POPUP, and each level consumes one END, so an END closes the innermost
  // open popup. A popup joins its parent only after its whole body has been read, and items keep
  // the order of the text.
  bool MenuBody(MenuTemplate& m) {
    while (Next()) {
      if (IsWord("END")) {
        ++pos_;
        return Done();
      }
      if (IsWord("POPUP")) {
        ++pos_;
        MenuTemplate p;
        p.flags = MF_POPUP;
        if (!Str(p.text) || !Done() || !MenuBody(p)) return false;
        m.items.push_back(std::move(p));
      } else if (IsWord("MENUITEM")) {
        ++pos_;
        MenuTemplate item;
        if (IsWord("SEPARATOR")) {
          ++pos_;
          item.flags = MF_SEPARATOR;
        } else {
          int id;
          if (!Str(item.text) || !Int(id)) return false;
          item.id = static_cast<UINT>(id);
          // The flags may come in any order, and repeating one changes nothing.
          while (More()) {
            if (IsWord("GRAYED"))
              item.flags |= MF_GRAYED;
            else if (IsWord("CHECKED"))
              item.flags |= MF_CHECKED;
            else
              return Fail("GRAYED or CHECKED expected");
            ++pos_;
          }
        }
        if (!Done()) return false;
        m.items.push_back(std::move(item));
      } else {
        return Fail("POPUP, MENUITEM or END expected");
      }
    }
    return Fail("END expected");
  }

  bool Dialog(ResourceSet* out) {
    ++pos_;
    int id;
    DialogTemplate d;
    // These styles hold for a dialog without a STYLE line.
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    if (!Int(id) || !Int(d.x) || !Int(d.y) || !Int(d.cx) || !Int(d.cy) || !Done()) return false;
    while (Next()) {
      if (IsWord("END")) {
        ++pos_;
        if (!Done()) return false;
        // The dialog is stored only at its END, so one that fails halfway leaves nothing in out.
        if (!out->dialogs.emplace(static_cast<UINT>(id), std::move(d)).second)
          return Fail("dialog " + std::to_string(id) + " twice");
        return true;
      }
      if (IsWord("CAPTION")) {
        ++pos_;
        if (!Str(d.caption) || !Done()) return false;
      } else if (IsWord("STYLE")) {
        ++pos_;
        // Starting from zero makes STYLE replace the defaults: "STYLE WS_POPUP | WS_CAPTION" gives
        // a dialog without WS_SYSMENU and DS_MODALFRAME. EXSTYLE and a repeated STYLE start afresh
        // likewise.
        d.style = 0;
        if (!Style(d.style) || !Done()) return false;
      } else if (IsWord("EXSTYLE")) {
        ++pos_;
        d.exStyle = 0;
        if (!Style(d.exStyle) || !Done()) return false;
      } else if (IsWord("FONT")) {
        ++pos_;
        if (!Int(d.pointSize) || !Str(d.font) || !Done()) return false;
      } else {
        // Any other line is read as a control, so controls may be mixed with the property lines
        // above.
        DialogItemTemplate item;
        if (!Item(item)) return false;
        d.items.push_back(std::move(item));
      }
    }
    return Fail("END expected");
  }

  // Reads one of two forms. CONTROL takes text, id, class, style, x, y, cx, cy and an optional
  // extended style. The short keywords take text if their kind has it, then id, x, y, cx, cy, an
  // optional style and an optional extended style.
  bool Item(DialogItemTemplate& it) {
    if (!More() || toks_[pos_].kind != Token::Word) return Fail("control expected");
    std::string kw = toks_[pos_++].text;
    struct Kind {
      const char16_t* cls;
      DWORD style;
      bool hasText;
    };
    // Gives each short keyword its window class and the styles added to the base. Where hasText is
    // false the id follows the keyword directly, and a quoted text there fails with "number
    // expected".
    static const std::unordered_map<std::string, Kind> kinds = {
        {"PUSHBUTTON", {u"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, true}},
        {"DEFPUSHBUTTON", {u"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, true}},
        {"CHECKBOX", {u"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, true}},
        {"RADIOBUTTON", {u"BUTTON", BS_AUTORADIOBUTTON, true}},
        {"GROUPBOX", {u"BUTTON", BS_GROUPBOX, true}},
        {"LTEXT", {u"STATIC", SS_LEFT | WS_GROUP, true}},
        {"CTEXT", {u"STATIC", SS_CENTER | WS_GROUP, true}},
        {"RTEXT", {u"STATIC", SS_RIGHT | WS_GROUP, true}},
        {"EDITTEXT", {u"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, false}},
        {"COMBOBOX", {u"COMBOBOX", WS_TABSTOP, false}},
        {"LISTBOX", {u"LISTBOX", WS_BORDER | WS_TABSTOP, false}},
    };
    // Set before any style is read, so a line can take it back with NOT WS_VISIBLE.
    it.style = WS_CHILD | WS_VISIBLE;
    if (kw == "CONTROL") {
      std::u16string cls;
      if (!Str(it.text) || !Int(it.id) || !Str(cls)) return false;
      it.cls = cls;
      // The style stops at the x coordinate because no bar stands before it: in "WS_BORDER, 1, 2,
      // 3, 4" the 1 is left for it.x.
      if (!Style(it.style)) return false;
    } else {
      auto k = kinds.find(kw);
      if (k == kinds.end()) return Fail("unknown control '" + kw + "'");
      it.cls = k->second.cls;
      it.style |= k->second.style;
      if (k->second.hasText && !Str(it.text)) return false;
      if (!Int(it.id)) return false;
    }
    if (!Int(it.x) || !Int(it.y) || !Int(it.cx) || !Int(it.cy)) return false;
    // After "EDITTEXT 10, 5, 5, 80, 12" the terms "ES_NUMBER, WS_EX_CLIENTEDGE" go to style and
    // then exStyle, as no bar joins them. A short form that needs only an extended style writes 0
    // first. CONTROL has read its style already, so its trailing term is the extended one.
    if (kw != "CONTROL" && StyleStarts() && !Style(it.style)) return false;
    if (StyleStarts() && !Style(it.exStyle)) return false;
    return Done();
  }

  std::vector<std::string> lines_;
  size_t next_ = 0;
  int line_ = 0;
  // Tokens of the current line only: Next replaces them and resets pos_, so references into them
  // must not be kept across a call to it.
  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::string err_;
  bool eof_ = false;
};

}  // namespace

bool ParseResources(const std::string& text, ResourceSet* out, std::string* error) {
  // Parsing fills a local set, so *out is unchanged when the text has an error.
  ResourceSet set;
  Parser p(text);
  if (!p.Run(&set, error)) return false;
  *out = std::move(set);
  return true;
}

// ---- Resource packs ------------------------------------------------------------------------

namespace {

constexpr unsigned char kPackMagic[4] = {'K', 'V', 'R', 'C'};
// These values are stored in packs, so changing them makes packs already written unreadable.
constexpr uint32_t kPackIcon = 1;
constexpr uint32_t kPackBitmap = 2;

// Goes byte by byte, so p needs no alignment and the host's byte order does not matter.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Rounds n up to a multiple of to, which must not be zero: pad(13, 4) is 16 and pad(16, 4) stays
// 16.
size_t pad(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// The view's text and images point into data and copy nothing, so data has to outlive the view.
// *out is assigned only when the whole pack has passed the checks.
bool ReadResourcePack(const unsigned char* data, size_t size, ResourcePackView* out) {
  if (data == nullptr || size < kResourcePackHeader || std::memcmp(data, kPackMagic, 4) != 0) return false;
  const size_t total = le32(data + 4);
  const size_t textSize = le32(data + 8);
  const size_t count = le32(data + 12);
  // Bytes may follow the pack, so total can be smaller than size; view.size tells the caller where
  // the pack ends.
  if (total > size || total % 8 != 0 || total < kResourcePackHeader) return false;
  size_t at = kResourcePackHeader;
  // Comparing with the remaining room avoids a sum that could overflow; the check above ensures
  // that at does not exceed total.
  if (textSize > total - at) return false;
  ResourcePackView view;
  view.text = std::string_view(reinterpret_cast<const char*>(data + at), textSize);
  at += pad(textSize, 4);
  for (size_t i = 0; i < count; ++i) {
    // Padding may have moved at past total, so that is tested first: the unsigned subtraction
    // would wrap otherwise. The check also ends the loop early when count is larger than the data
    // can hold.
    if (at > total || total - at < 12) return false;
    const uint32_t kind = le32(data + at);
    const uint32_t id = le32(data + at + 4);
    const size_t bytes = le32(data + at + 8);
    at += 12;
    if ((kind != kPackIcon && kind != kPackBitmap) || bytes > total - at) return false;
    view.images.push_back(CompiledImage{kind == kPackIcon, id, data + at, bytes});
    at += pad(bytes, 4);
  }
  // Covers the padding after the last piece, which no further round of the loop tests.
  if (at > total) return false;
  view.size = total;
  *out = std::move(view);
  return true;
}

std::string WriteResourcePack(std::string_view text, const std::vector<CompiledImage>& images) {
  std::string out(reinterpret_cast<const char*>(kPackMagic), 4);
  // Keeps the place of the size, which is known only at the end. With the magic, the text size and
  // the count the header takes 16 bytes, and kResourcePackHeader has to equal that for the reader
  // to find the text.
  put32(&out, 0);  // the total, below
  put32(&out, static_cast<uint32_t>(text.size()));
  put32(&out, static_cast<uint32_t>(images.size()));
  out.append(text);
  // Pads by the position in the pack while the reader pads by the length of the piece. Both agree
  // because the header and the 12-byte record heads are multiples of 4: 5 bytes of text end at 21
  // and pad to 24, and the reader computes 16 + 8.
  out.resize(pad(out.size(), 4), '\0');
  for (const CompiledImage& img : images) {
    put32(&out, img.icon ? kPackIcon : kPackBitmap);
    put32(&out, img.id);
    put32(&out, static_cast<uint32_t>(img.size));
    out.append(reinterpret_cast<const char*>(img.data), img.size);
    out.resize(pad(out.size(), 4), '\0');
  }
  // The reader refuses a total that is not a multiple of 8. A pack of 44 bytes grows to 48, and
  // the added zeros lie after the last counted image, where they are not read.
  out.resize(pad(out.size(), 8), '\0');
  const auto total = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(total >> (8 * i));
  return out;
}

}  // namespace plat::win
