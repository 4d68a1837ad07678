// CXmlDoc: the text buffer of one XML document of the plug-in, with the exact text forms of
// its pieces. The text is 8-bit and always NUL-terminated; it starts in an inline area of
// 4096 bytes and grows in steps of 4096 bytes on the heap.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "plat/types.h"

class CXmlDoc {
 public:
  enum Kind : DWORD { kEventDocument = 1, kPerfDocument = 2 };

  static constexpr DWORD kInlineBytes = 4096;
  static constexpr DWORD kGrowBytes = 4096;
  // Flush writes at most this many bytes with one WriteFile.
  static constexpr DWORD kFlushPiece = 32768;

  explicit CXmlDoc(DWORD kind);
  ~CXmlDoc();
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;

  // Each piece below is written whole or not at all: false (the text unchanged) when the
  // buffer cannot grow. Attribute values and text values are escaped; names are written as
  // given.

  // "<?xml version="1.0" encoding="UTF-8"?>" and CR LF.
  bool AddDeclaration();
  // The event root element's opening line (instance name, guid, time stamp); marks the root
  // open.
  bool OpenEventRoot(const char* instance, const char* guid, const char* utc);
  // "</eventDoc>" and CR LF; clears the root mark.
  bool CloseEventRoot();
  bool OpenEventElement(const char* name);
  bool CloseEventElement();
  bool OpenGroup(const char* name, const char* instance, const char* guid, LONG duration);
  bool CloseGroup();
  bool OpenSection(const char* name);
  bool CloseSection();
  // <v n="name">text</v>, or <v n="name"/> for an empty or NULL text.
  bool AddText(const char* name, const char* text);
  // <v n="name">number</v> with the number in unsigned decimal.
  bool AddNumber(const char* name, DWORD number);

  // Writes the text to the file in pieces of at most kFlushPiece bytes, each from where the
  // previous one ended, until all is written or a write fails; then empties the buffer.
  // False when a write failed (the rest of the text is dropped).
  bool Flush(HANDLE file);
  // Drops the text (the capacity stays).
  void Empty();

  const char* Text() const { return text_; }
  DWORD Length() const { return length_; }
  DWORD Capacity() const { return capacity_; }
  DWORD Kind() const { return kind_; }
  bool RootOpen() const { return rootOpen_; }

  // The number of bytes `value` takes once escaped (without a NUL).
  static size_t EscapedLength(const char* value);

 private:
  // A piece of an element: a text written as it is, or a value escaped.
  struct Piece {
    const char* text;
    bool escape;
  };
  // Makes room for `bytes` more bytes and a NUL.
  bool Reserve(size_t bytes);
  // Appends the pieces in order, all of them or (when the buffer cannot grow) none.
  bool Append(std::initializer_list<Piece> pieces);

  DWORD capacity_ = kInlineBytes;
  DWORD length_ = 0;
  bool rootOpen_ = false;
  DWORD kind_;
  char* text_;
  char inline_[kInlineBytes];
};

// The namespace of the XML Schema instance standard and the schema location that the event
// root names.
inline constexpr char kXmlSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kEventSchemaLocation[] = "C:\\qda\\qda1.xsd";
