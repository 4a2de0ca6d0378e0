#ifndef CORE_STRING_H
#define CORE_STRING_H

#include <cstdint>

#include "core/win32/Windows.h"

namespace Core {

template <typename T> class Array;

// The library's text: 8-bit characters in the ANSI code page, a counted length and a
// heap buffer of exactly capacity + 1 bytes that always ends in NUL. Copies are deep.
// Copies, Reserve, Grow and SetLength size the buffer exactly; appending and editing grow
// it at least twofold, so building a long text is linear and may leave spare capacity.
// An empty String may hold no buffer at all (data null), so code that hands `data` to
// the C library must allow for the null.
//
// Matching ignores the case of ASCII letters unless an operation says it is exact.
// An empty String equals nothing, not even another empty String.
//
// Allocation failures never throw: operations answer false (or -1, or an empty String).
class String
{
public:
    // Empty, no buffer.
    String();
    // Copy of a NUL-terminated text; null or "" gives the empty String without a buffer.
    // Implicit on purpose: literals are passed wherever a String is taken.
    String(const char* text);
    // UTF-16 text converted through the ANSI code page. Null gives the empty String
    // without a buffer, L"" an empty String with one; a failed conversion leaves the
    // empty String (length 0).
    explicit String(const wchar_t* text);
    // Copy of count bytes from buffer + start; count 0 or less gives the empty String.
    String(int start, int count, const char* buffer);
    // Deep copy; an empty source gives a String without a buffer.
    String(const String& other);
    // Assignment sizes the buffer to the source (an empty or null source frees it).
    String& operator=(const String& other);
    String& operator=(const char* text);
    // As the constructor from UTF-16; a null text frees the buffer.
    String& operator=(const wchar_t* text);
    ~String();

    static String Empty();
    // printf-style text (the CRT's own format rules). A null format, an empty result or
    // a format the CRT refuses gives the empty String.
    static String Format(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));

    // Access and size.
    int Length() const { return length; }
    // The text for C and Win32 calls: never null, "" when there is no buffer.
    const char* CStr() const { return data != nullptr ? data : ""; }
    // No bounds check: the caller keeps 0 <= index < Length().
    char& operator[](int index) { return data[index]; }
    char operator[](int index) const { return data[index]; }
    // False when there is no buffer or index is outside 0 .. length-1.
    bool GetAt(int index, char& c) const;
    // The character at index equals c ignoring case; index == length compares the NUL.
    bool CharEqualsAt(int index, char c) const;
    // Makes room for n characters; n <= 0 frees the buffer. Never shrinks otherwise.
    bool Reserve(int n);
    // Room for exactly n characters; within the capacity it also sets the length to n.
    bool Grow(int n);
    // Length n (n >= 0), terminated; new characters are NUL.
    bool SetLength(int n);
    // Length 0; the buffer stays.
    void Clear();
    // Zeroes the whole buffer, spare room included (so shortened secrets leave nothing
    // behind), then Clear. Blocks the text left while growing were zeroed as it moved.
    void Wipe();

    // Appending and editing: false when a needed allocation fails.
    bool Append(char c);
    // Appending an empty String to a String without a buffer answers false.
    bool Append(const String& other);
    // Null text: false, nothing changes.
    bool Append(const char* text);
    bool Append(const char* text, int count);
    bool Prepend(const char* text);
    // Replaces count characters at index by textLength bytes of text. Index outside
    // 0 .. length-1: false. A count reaching past the end is clipped at the end.
    bool ReplaceAt(int index, int count, const char* text, int textLength);
    bool ReplaceAt(int index, int count, const String& text);
    // Null counts as the empty text.
    bool ReplaceAt(int index, int count, const char* text);
    // Replaces every occurrence of oldValue (ignoring case), never rescanning inserted
    // text. Answers the number of replacements only when newValue is longer than
    // oldValue; otherwise 0.
    int Replace(const String& oldValue, const String& newValue);
    // count > length: false; count < 1: true, nothing changes.
    bool RemoveStart(int count);
    // count > length: false.
    bool RemoveEnd(int count);

    // Comparing and searching.
    // False when other is null or "" or the lengths differ.
    bool Equals(const char* other, bool ignoreCase) const;
    bool Equals(const char* other) const;
    // The exact form (ignoreCase false) is for names that must match byte for byte.
    bool Equals(const String& other, bool ignoreCase = true) const;
    bool operator==(const String& other) const;
    // Ignoring case; an empty text answers true, a null one false.
    bool StartsWith(const char* text) const;
    bool StartsWith(const String& value) const;
    // Exact.
    bool StartsWith(char c) const;
    bool EndsWith(const char* text) const;
    bool Contains(const char* text) const;
    // Exact; -1 when absent.
    int IndexOf(char c) const;
    // Ignoring case, from startIndex (0 .. length-1); -1 when absent or out of range.
    int IndexOf(int startIndex, const char* value) const;
    int IndexOf(int startIndex, const String& value) const;
    int IndexOf(const String& value) const;
    int IndexOf(const char* value) const;
    // Exact; -1 when absent.
    int LastIndexOf(char c) const;
    // Non-overlapping occurrences, ignoring case; 0 for an empty value.
    int CountOf(const String& value) const;
    // At least strlen(text) characters remain from index and they match ignoring case.
    bool MatchesAt(int index, const char* text) const;
    // First occurrence of value in text ignoring case; null when absent or either is empty.
    static const char* FindIgnoreCase(const char* text, const char* value);

    // Splitting, joining, trimming.
    // Splits at every occurrence of separator (ignoring case); empty parts are kept.
    // Answers the number of parts; an empty String or null separator answers 0 and
    // leaves parts untouched.
    int Split(const char* separator, Array<String>& parts) const;
    int Split(char separator, Array<String>& parts) const;
    // Exact match of the first separator; false when absent or there is no buffer.
    bool SplitAtFirst(char separator, String& left, String& right) const;
    // result := the items with separator between them (result is cleared first).
    static void Join(const char* separator, const Array<String>& items, String& result);
    String Substring(int start) const;
    // Clipped at the end; empty when start is outside the String or count < 1.
    String Substring(int start, int count) const;
    // Without leading / trailing blanks and tabs (no other white space).
    String TrimStart() const;
    String TrimEnd() const;

    int32_t length;    // characters in use
    int32_t capacity;  // characters the buffer holds, terminator not counted
    char* data;        // owned: capacity + 1 bytes, or null when nothing is allocated
    HANDLE heap;       // the process heap, which owns data

private:
    // Room for n characters with the length kept, growing at least twofold; false when
    // even the exact allocation fails.
    bool MakeRoom(int n);
    bool AssignText(const char* text, int count);
    bool AssignWide(const wchar_t* text);
};

}  // namespace Core

#endif  // CORE_STRING_H
