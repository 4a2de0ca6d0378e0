// Implements the calls of the shim's windows.h on Linux for the fuzz targets.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <sanitizer/allocator_interface.h>

namespace {

// Each thread keeps its own last error, so a value set on one thread is never seen by another.
thread_local DWORD lastError = ERROR_SUCCESS;

// Any non-null value: the parsers only pass it back.
int processHeap;

// The runtime's invalid-parameter handler ends the process; so does this, loudly.
[[noreturn]] void InvalidParameter(const char* function)
{
    // The message goes out before abort so the fuzzer log names the call that ended the run.
    std::fprintf(stderr, "%s: invalid parameter (buffer too small or bad argument)\n", function);
    std::abort();
}

// T is an unsigned type that holds the magnitude, so % and / never see a negative value; a sign is
// added only through the negative flag.
template <typename T>
int ToText(T value, bool negative, char* buffer, size_t size, int radix, const char* name)
{
    if (buffer == nullptr || size == 0 || radix < 2 || radix > 36)
        InvalidParameter(name);
    // 64 binary digits of a 64-bit value plus one sign fit in this buffer.
    char digits[72];
    int count = 0;
    // Digits are collected least significant first: 255 in radix 16 gives "ff", 10 in radix 10
    // gives "01", which the later loop reverses to "10".
    do {
        const int digit = static_cast<int>(value % static_cast<T>(radix));
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= static_cast<T>(radix);
    } while (value != 0);
    if (negative)
        digits[count++] = '-';
    // The text and its NUL must fit: "-12" needs a size of at least 4, and anything smaller aborts
    // before the buffer is touched.
    if (static_cast<size_t>(count) + 1 > size)
        InvalidParameter(name);
    for (int i = 0; i < count; ++i)
        buffer[i] = digits[count - 1 - i];
    buffer[count] = '\0';
    return 0;
}

}  // namespace

extern "C" {

HANDLE GetProcessHeap()
{
    // The address of a static int is a non-null handle that stays the same for every call.
    return &processHeap;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    // malloc(0) gives a block of its own under the sanitizers, as the Windows heap does.
    void* block = std::malloc(bytes);
    // With HEAP_ZERO_MEMORY every byte of the new block is zero.
    if (block != nullptr && (flags & HEAP_ZERO_MEMORY) != 0)
        std::memset(block, 0, bytes);
    return block;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes)
{
    // Blocks always move here, so growing one in place never succeeds.
    if (block == nullptr || (flags & HEAP_REALLOC_IN_PLACE_ONLY) != 0)
        return nullptr;
    // HeapAlloc receives the same flags, so with HEAP_ZERO_MEMORY the grown tail stays zero:
    // moving an 8-byte block to 16 bytes zeroes all 16, then copies the first 8.
    void* moved = HeapAlloc(heap, flags, bytes);
    if (moved == nullptr)
        return nullptr;
    // The copy takes the smaller of the old and new sizes, so shrinking from 16 to 8 bytes copies
    // only 8.
    const SIZE_T oldSize = HeapSize(heap, 0, block);
    std::memcpy(moved, block, oldSize < bytes ? oldSize : bytes);
    // The old block is freed only after its bytes are copied.
    std::free(block);
    return moved;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    // The heap and flags are ignored, and every call reports success.
    std::free(block);
    return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block)
{
    // The size comes from the sanitizer allocator's own record of the block, not from a header in
    // front of it.
    return __sanitizer_get_allocated_size(block);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    // LPTR asks for zeroed memory, so it maps onto HEAP_ZERO_MEMORY.
    return HeapAlloc(nullptr, (flags & LPTR) != 0 ? HEAP_ZERO_MEMORY : 0, bytes);
}

// A null return is how LocalFree reports success.
HLOCAL LocalFree(HLOCAL block)
{
    std::free(block);
    return nullptr;
}

void SecureZeroMemory(void* block, SIZE_T bytes)
{
    // Writing through a volatile pointer keeps the compiler from dropping stores to a block that
    // is about to be freed.
    volatile unsigned char* bytePointer = static_cast<volatile unsigned char*>(block);
    while (bytes-- > 0)
        *bytePointer++ = 0;
}

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

// A 16-bit wcslen: glibc's own counts 32-bit units, which -fshort-wchar does not have.
size_t wcslen(const wchar_t* text)
{
    size_t count = 0;
    // Counts 16-bit units up to the first zero unit; the zero itself is not counted.
    while (text[count] != 0)
        ++count;
    return count;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR units, int unitCount)
{
    if (text == nullptr || bytes == 0 || bytes < -1 || unitCount < 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // With -1 the count includes the terminating NUL, so "ab" gives 3.
    const int count = bytes == -1 ? static_cast<int>(std::strlen(text)) + 1 : bytes;
    // A zero-sized output is a size query: the needed count comes back and nothing is written.
    if (unitCount == 0)
        return count;
    if (units == nullptr || unitCount < count) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    for (int i = 0; i < count; ++i)
        units[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return count;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR units, int unitCount, LPSTR text, int bytes,
                        LPCSTR defaultChar, LPBOOL usedDefault)
{
    if (units == nullptr || unitCount == 0 || unitCount < -1 || bytes < 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const int count = unitCount == -1 ? static_cast<int>(wcslen(units)) + 1 : unitCount;
    if (bytes == 0)
        return count;
    if (text == nullptr || bytes < count) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const unsigned unit = static_cast<unsigned>(units[i]);
        // Unit 0x0041 becomes 'A' and unit 0x0100 becomes '?'.
        text[i] = unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    return count;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    // With no files to open, every open reports a missing file.
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

// Each use expands to a body that sets ERROR_INVALID_HANDLE and returns FALSE, matching the
// invalid handle CreateFileA returns.
#define FAILING_FILE_CALL(declaration)                                                                       \
    BOOL declaration                                                                                         \
    {                                                                                                        \
        lastError = ERROR_INVALID_HANDLE;                                                                    \
        return FALSE;                                                                                        \
    }
FAILING_FILE_CALL(CloseHandle(HANDLE))
FAILING_FILE_CALL(ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED))
FAILING_FILE_CALL(WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED))
FAILING_FILE_CALL(FlushFileBuffers(HANDLE))
FAILING_FILE_CALL(GetFileSizeEx(HANDLE, PLARGE_INTEGER))
FAILING_FILE_CALL(SetFilePointerEx(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD))
FAILING_FILE_CALL(SetEndOfFile(HANDLE))

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     va_list* arguments)
{
    // No message table: callers fall back to the number.
    lastError = ERROR_FILE_NOT_FOUND;
    return 0;
}

int _strnicmp(const char* a, const char* b, size_t count)
{
    return strncasecmp(a, b, count);
}

int _vscprintf(const char* format, va_list arguments)
{
    if (format == nullptr)
        return -1;
    // With a null buffer and size 0, vsnprintf returns the formatted length without the NUL.
    return std::vsnprintf(nullptr, 0, format, arguments);
}

int vsprintf_s(char* buffer, size_t size, const char* format, va_list arguments)
{
    if (buffer == nullptr || size == 0 || format == nullptr)
        InvalidParameter("vsprintf_s");
    const int written = std::vsnprintf(buffer, size, format, arguments);
    // A result equal to or above size means the text was cut: "hello" in 4 bytes gives 5.
    if (written < 0 || static_cast<size_t>(written) >= size)
        InvalidParameter("vsprintf_s");
    return written;
}

int _itoa_s(int value, char* buffer, size_t size, int radix)
{
    // Only radix 10 shows a sign; other radices write the two's complement, as the runtime does.
    const bool negative = radix == 10 && value < 0;
    // INT_MIN works here: 0u minus 0x80000000 is 0x80000000, which prints as "-2147483648"; in
    // radix 16, -5 gives 0xFFFFFFFB and prints "fffffffb".
    const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return ToText(magnitude, negative, buffer, size, radix, "_itoa_s");
}

int _ultoa_s(unsigned long value, char* buffer, size_t size, int radix)
{
    // unsigned long is 32 bits on Windows.
    return ToText(static_cast<uint32_t>(value), false, buffer, size, radix, "_ultoa_s");
}

int _ui64toa_s(uint64_t value, char* buffer, size_t size, int radix)
{
    // The full 64 bits are kept, so 2^64 - 1 in radix 2 writes 64 digits.
    return ToText(value, false, buffer, size, radix, "_ui64toa_s");
}

}  // extern "C"
