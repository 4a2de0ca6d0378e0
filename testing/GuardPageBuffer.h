#ifndef TESTING_GUARDPAGEBUFFER_H
#define TESTING_GUARDPAGEBUFFER_H

#include <cstddef>
#include <cstdint>

namespace Testing {

// Committed pages with a PAGE_NOACCESS page right behind them. Place puts bytes at the very
// end of the committed part, so code that reads even one byte past them takes an access
// violation and the test crashes instead of passing by luck.
class GuardPageBuffer
{
public:
    // Room for at least `capacity` bytes; throws std::bad_alloc when the pages cannot be had.
    explicit GuardPageBuffer(size_t capacity);
    ~GuardPageBuffer();
    GuardPageBuffer(const GuardPageBuffer&) = delete;
    GuardPageBuffer& operator=(const GuardPageBuffer&) = delete;

    // Copies count bytes so that the last one is the last readable byte, and answers where
    // they start (not aligned unless count is). count above the capacity answers null.
    uint8_t* Place(const void* bytes, size_t count);

private:
    uint8_t* base;
    size_t committed;
};

}  // namespace Testing

#endif  // TESTING_GUARDPAGEBUFFER_H
