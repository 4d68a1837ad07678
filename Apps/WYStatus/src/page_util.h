// Helpers the pages share: strings, the two-column lists and the host record.
#pragma once

#include <string>

#include "pageframe/pageframe.h"
#include "plat/commctrl.h"
#include "plat/resources.h"

namespace wystatus {

// The program's instance handle (NULL: the program itself).
HINSTANCE Instance();
std::u16string LoadText(UINT id);

// A two-column list: report style with full-row select, columns of the given widths.
void SetUpList(HWND list, int width0, int width1);
// Appends a row; its index.
int AppendRow(HWND list, const std::u16string& label, const std::u16string& value);
// Sets the text of a row's column (1: the value).
void SetCell(HWND list, int row, int column, const std::u16string& text);
std::u16string Cell(HWND list, int row, int column);
// Fits a column to its texts.
void FitColumn(HWND list, int column);

// The dialog's page object kept in its user data.
template <class T>
T* PageOf(HWND h) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(h, DWLP_USER));
}

// The colours the pages answer for their statics and background.
INT_PTR StaticColours(HDC dc, int backgroundColour);

}  // namespace wystatus
