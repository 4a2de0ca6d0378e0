#include "core/String.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Array.h"

namespace Core {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// strlen as a String length: -1 for a text longer than a String can hold, which every
// caller refuses rather than letting the count wrap.
int TextLength(const char* text)
{
    const size_t count = strlen(text);
    return count > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(count);
}

// a + b - c as a String length: -1 when the result does not fit.
int SumLength(int a, int b, int c = 0)
{
    const long long sum = static_cast<long long>(a) + b - c;
    return sum < 0 || sum > INT_MAX ? -1 : static_cast<int>(sum);
}

}  // namespace

String::String() : length(0), capacity(0), data(nullptr), heap(GetProcessHeap()) {}

String::String(const char* text) : length(0), capacity(0), data(nullptr), heap(GetProcessHeap())
{
    AssignText(text, text ? TextLength(text) : 0);
}

String::String(const wchar_t* text) : length(0), capacity(0), data(nullptr), heap(GetProcessHeap())
{
    AssignWide(text);
}

String::String(int start, int count, const char* buffer)
    : length(0), capacity(0), data(nullptr), heap(GetProcessHeap())
{
    if (buffer && count > 0)
        AssignText(buffer + start, count);
}

String::String(const String& other) : length(0), capacity(0), data(nullptr), heap(GetProcessHeap())
{
    AssignText(other.data, other.length);
}

String& String::operator=(const String& other)
{
    if (this != &other)
        AssignText(other.data, other.length);
    return *this;
}

String& String::operator=(const char* text)
{
    AssignText(text, text ? TextLength(text) : 0);
    return *this;
}

String& String::operator=(const wchar_t* text)
{
    AssignWide(text);
    return *this;
}

String::~String()
{
    Reserve(0);
}

bool String::AssignText(const char* text, int count)
{
    if (!text || count <= 0)
        return Reserve(0);
    // A text inside our own buffer fits the current capacity, so Reserve does not move
    // it; memmove covers the overlap.
    if (!Reserve(count)) {
        Clear();
        return false;
    }
    memmove(data, text, count);
    length = count;
    data[length] = '\0';
    return true;
}

bool String::AssignWide(const wchar_t* text)
{
    if (!text)
        return Reserve(0);
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        Clear();
        return false;
    }
    // The sizing call counts the terminator; the buffer keeps that one spare byte.
    if (!Reserve(size)) {
        Clear();
        return false;
    }
    int converted = WideCharToMultiByte(CP_ACP, 0, text, -1, data, capacity, nullptr, nullptr);
    if (converted <= 0) {
        // A failed conversion would make the length -1: leave a clean empty String.
        Clear();
        return false;
    }
    length = converted - 1;
    data[length] = '\0';
    return true;
}

String String::Empty()
{
    return String();
}

String String::Format(const char* format, ...)
{
    String result;
    if (!format)
        return result;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = _vscprintf(format, args);
    va_end(args);
    // -1 is the CRT refusing the format.
    if (size > 0 && result.SetLength(size)) {
        if (vsprintf_s(result.data, result.capacity + 1, format, again) < 0)
            result.Reserve(0);
    }
    va_end(again);
    return result;
}

bool String::GetAt(int index, char& c) const
{
    if (!data || index < 0 || index >= length)
        return false;
    c = data[index];
    return true;
}

bool String::CharEqualsAt(int index, char c) const
{
    if (!data || index < 0 || index > length)
        return false;
    return toupper(static_cast<unsigned char>(data[index])) == toupper(static_cast<unsigned char>(c));
}

bool String::Reserve(int n)
{
    if (n <= 0) {
        if (data)
            HeapFree(heap, 0, data);
        data = nullptr;
        length = 0;
        capacity = 0;
        return true;
    }
    if (!data) {
        char* buffer = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(n) + 1));
        if (!buffer)
            return false;
        data = buffer;
        capacity = n;
        length = 0;
        return true;
    }
    if (capacity >= n)
        return true;
    const SIZE_T size = static_cast<SIZE_T>(n) + 1;
    char* buffer =
        static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY | HEAP_REALLOC_IN_PLACE_ONLY, data, size));
    if (!buffer) {
        // Moved by hand, so the old block is zeroed before it goes back to the heap: Wipe
        // can reach only the current buffer, and a secret must not stay behind in a free block.
        buffer = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
        if (!buffer)
            return false;
        memcpy(buffer, data, static_cast<size_t>(capacity) + 1);
        SecureZeroMemory(data, static_cast<SIZE_T>(capacity) + 1);
        HeapFree(heap, 0, data);
    }
    data = buffer;
    capacity = n;
    return true;
}

bool String::Grow(int n)
{
    if (n < 0)
        return false;
    if (data && n <= capacity) {
        length = n;
        data[n] = '\0';
        return true;
    }
    return Reserve(n);
}

bool String::MakeRoom(int n)
{
    if (n < 0)
        return false;  // a length computed past INT_MAX
    if (n <= capacity)
        return true;
    int oldLength = length;
    // At least doubling keeps a text built by many appends linear in its length; a first
    // buffer is exact, so a String made in one step carries no spare room.
    int room = n;
    if (data && capacity < INT_MAX / 2 && capacity * 2 > n)
        room = capacity * 2;
    if (!Grow(room) && (room == n || !Grow(n)))
        return false;
    length = oldLength;  // Grow of a new buffer starts it at 0, which oldLength is
    return true;
}

bool String::SetLength(int n)
{
    if (n == length)
        return true;
    if (n < 0)
        return false;
    int oldLength = length;
    if (!Grow(n))
        return false;
    if (!data)
        return true;  // n is 0 and there never was a buffer
    // Within the capacity the bytes past the old length may be stale text of a longer
    // past; the new characters are always NUL.
    if (n > oldLength)
        memset(data + oldLength, 0, n - oldLength);
    length = n;
    data[n] = '\0';
    return true;
}

void String::Clear()
{
    if (data) {
        data[0] = '\0';
        length = 0;
    }
}

void String::Wipe()
{
    if (data) {
        // The whole buffer: text that Clear or a shorter length hid is still in it.
        SecureZeroMemory(data, static_cast<SIZE_T>(capacity) + 1);
        length = 0;
    }
}

bool String::Append(char c)
{
    if (!MakeRoom(SumLength(length, 1)))
        return false;
    if (!data)
        return false;
    data[length++] = c;
    data[length] = '\0';
    return true;
}

bool String::Append(const String& other)
{
    if (other.length <= 0)
        return data != nullptr;
    return Append(other.data, other.length);
}

bool String::Append(const char* text)
{
    if (!text)
        return false;
    return Append(text, TextLength(text));
}

bool String::Append(const char* text, int count)
{
    if (!text || count < 0 || count > INT_MAX - length)
        return false;
    if (data && text >= data && text <= data + capacity) {
        // Growing may move our buffer, and the text with it.
        String copy(0, count, text);
        return Append(copy.CStr(), count);
    }
    if (!MakeRoom(length + count))
        return false;
    if (!data)
        return false;
    memcpy(data + length, text, count);
    length += count;
    data[length] = '\0';
    return true;
}

bool String::Prepend(const char* text)
{
    if (!text)
        return false;
    const int count = TextLength(text);
    if (count < 0)
        return false;
    if (data && text >= data && text <= data + capacity) {
        String copy(text);
        return Prepend(copy.CStr());
    }
    if (!MakeRoom(SumLength(length, count)))
        return false;
    if (!data)
        return false;
    memmove(data + count, data, length);
    memcpy(data, text, count);
    length += count;
    data[length] = '\0';
    return true;
}

bool String::ReplaceAt(int index, int count, const char* text, int textLength)
{
    if (index < 0 || index >= length || textLength < 0)
        return false;
    if (!text)
        textLength = 0;
    if (textLength > 0 && text >= data && text <= data + capacity) {
        String copy(0, textLength, text);
        return ReplaceAt(index, count, copy.data, textLength);
    }
    // A count reaching past the end replaces up to the end, never beyond the buffer.
    if (count < 0)
        count = 0;
    if (count > length - index)
        count = length - index;
    const int newLength = SumLength(length, textLength, count);
    if (!MakeRoom(newLength))
        return false;
    memmove(data + index + textLength, data + index + count, length - index - count);
    if (textLength > 0)
        memcpy(data + index, text, textLength);
    length = newLength;
    data[length] = '\0';
    return true;
}

bool String::ReplaceAt(int index, int count, const String& text)
{
    return ReplaceAt(index, count, text.data, text.length);
}

bool String::ReplaceAt(int index, int count, const char* text)
{
    return ReplaceAt(index, count, text, text ? TextLength(text) : 0);
}

int String::Replace(const String& oldValue, const String& newValue)
{
    if (oldValue.length <= 0)
        return 0;
    if (&oldValue == this || &newValue == this) {
        // Replacing changes this String: search and insert copies.
        String oldCopy(oldValue);
        String newCopy(newValue);
        return Replace(oldCopy, newCopy);
    }
    int answer = 0;
    if (newValue.length > oldValue.length) {
        answer = CountOf(oldValue);
        // One growth for all the replacements; ReplaceAt grows again if this fails, and
        // refuses each replacement that would pass the largest length.
        const long long grown = static_cast<long long>(length) +
                                static_cast<long long>(answer) * (newValue.length - oldValue.length);
        if (answer > 0 && grown <= INT_MAX)
            MakeRoom(static_cast<int>(grown));
    }
    int index = IndexOf(0, oldValue.data);
    while (index >= 0) {
        int next;
        if (ReplaceAt(index, oldValue.length, newValue))
            next = index + newValue.length;
        else
            next = index + oldValue.length;
        index = IndexOf(next, oldValue.data);
    }
    return answer;
}

bool String::RemoveStart(int count)
{
    if (count > length)
        return false;
    if (count < 1)
        return true;
    memmove(data, data + count, length - count);
    return SetLength(length - count);
}

bool String::RemoveEnd(int count)
{
    if (count > length)
        return false;
    if (count < 1)
        return true;
    return SetLength(length - count);
}

bool String::Equals(const char* other, bool ignoreCase) const
{
    if (!other || !*other || !data)
        return false;
    if (strlen(other) != static_cast<size_t>(length))
        return false;
    if (ignoreCase)
        return _strnicmp(data, other, length) == 0;
    return strncmp(data, other, length) == 0;
}

bool String::Equals(const char* other) const
{
    return Equals(other, true);
}

bool String::Equals(const String& other, bool ignoreCase) const
{
    return Equals(other.data, ignoreCase);
}

bool String::operator==(const String& other) const
{
    return Equals(other);
}

bool String::StartsWith(const char* text) const
{
    return MatchesAt(0, text);
}

bool String::StartsWith(const String& value) const
{
    // An empty value is the empty prefix, whether or not it holds a buffer.
    return StartsWith(value.CStr());
}

bool String::StartsWith(char c) const
{
    if (length <= 0 || !data)
        return false;
    return data[0] == c;
}

bool String::EndsWith(const char* text) const
{
    if (!text)
        return false;
    const int n = TextLength(text);
    return n >= 0 && n <= length && MatchesAt(length - n, text);
}

bool String::Contains(const char* text) const
{
    if (!data || !text)
        return false;
    return FindIgnoreCase(data, text) != nullptr;
}

int String::IndexOf(char c) const
{
    if (!data)
        return -1;
    const char* found = strchr(data, c);
    if (!found || found - data >= length)
        return -1;  // absent, or the terminator when c is NUL
    return static_cast<int>(found - data);
}

int String::IndexOf(int startIndex, const char* value) const
{
    if (!data || !value || startIndex < 0 || startIndex >= length)
        return -1;
    const char* found = FindIgnoreCase(data + startIndex, value);
    return found ? static_cast<int>(found - data) : -1;
}

int String::IndexOf(int startIndex, const String& value) const
{
    return IndexOf(startIndex, value.data);
}

int String::IndexOf(const String& value) const
{
    return IndexOf(0, value.data);
}

int String::IndexOf(const char* value) const
{
    return IndexOf(0, value);
}

int String::LastIndexOf(char c) const
{
    if (!data)
        return -1;
    // A backward walk over the counted length gives what a search of the reversed text
    // gives, without a copy.
    for (int i = length - 1; i >= 0; --i) {
        if (data[i] == c)
            return i;
    }
    return -1;
}

int String::CountOf(const String& value) const
{
    if (value.length <= 0 || !data)
        return 0;
    int found = 0;
    int index = IndexOf(0, value.data);
    while (index >= 0) {
        ++found;
        index = IndexOf(index + value.length, value.data);
    }
    return found;
}

bool String::MatchesAt(int index, const char* text) const
{
    if (!text || index < 0)
        return false;
    int n = static_cast<int>(strlen(text));
    if (index > length || length - index < n)
        return false;
    if (n == 0)
        return true;
    return _strnicmp(data + index, text, n) == 0;
}

const char* String::FindIgnoreCase(const char* text, const char* value)
{
    if (!text || !value || !*text || !*value)
        return nullptr;
    size_t n = strlen(value);
    for (const char* p = text; *p; ++p) {
        if (_strnicmp(p, value, n) == 0)
            return p;
    }
    return nullptr;
}

int String::Split(const char* separator, Array<String>& parts) const
{
    if (!separator || length <= 0 || !data)
        return 0;
    int separatorLength = static_cast<int>(strlen(separator));
    int matches = 0;
    if (separatorLength > 0) {
        int index = IndexOf(0, separator);
        while (index >= 0) {
            ++matches;
            index = IndexOf(index + separatorLength, separator);
        }
    }
    parts.Resize(matches + 1);
    int start = 0;
    for (int part = 0; part < matches; ++part) {
        int index = IndexOf(start, separator);
        parts.items[part] = String(start, index - start, data);
        start = index + separatorLength;
    }
    parts.items[matches] = String(start, length - start, data);
    return parts.count;
}

int String::Split(char separator, Array<String>& parts) const
{
    char text[2] = {separator, '\0'};
    return Split(text, parts);
}

bool String::SplitAtFirst(char separator, String& left, String& right) const
{
    if (!data)
        return false;
    const char* found = static_cast<const char*>(memchr(data, separator, length));
    if (!found)
        return false;
    int index = static_cast<int>(found - data);
    // Built aside first: left or right may be this String.
    String before(0, index, data);
    String after(index + 1, length - index - 1, data);
    left = before;
    right = after;
    return true;
}

void String::Join(const char* separator, const Array<String>& items, String& result)
{
    // Built aside first: result may be one of the items.
    String joined;
    for (int i = 0; i < items.count; ++i) {
        if (i > 0 && separator)
            joined.Append(separator);
        joined.Append(items.items[i]);
    }
    if (joined.length > 0)
        result = joined;
    else
        result.Clear();
}

String String::Substring(int start) const
{
    if (start < 0)
        return String();
    return Substring(start, length - start);
}

String String::Substring(int start, int count) const
{
    if (!data || start < 0 || start >= length || count < 1)
        return String();
    if (count > length - start)
        count = length - start;
    return String(start, count, data);
}

String String::TrimStart() const
{
    if (!data)
        return String();
    int start = 0;
    while (start < length && IsBlank(data[start]))
        ++start;
    return String(start, length - start, data);
}

String String::TrimEnd() const
{
    if (!data)
        return String();
    int end = length;
    while (end > 0 && IsBlank(data[end - 1]))
        --end;
    return String(0, end, data);
}

}  // namespace Core
