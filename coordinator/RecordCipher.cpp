#include "coordinator/RecordCipher.h"

#include "core/win32/Windows.h"

#include <exception>

#include <botan/filters.h>
#include <botan/pipe.h>

#include "protocol/MessageRecord.h"

namespace Tollbeck {
namespace Service {

namespace {

const char CipherName[] = "AES-128/CBC/PKCS7";
constexpr uint32_t BlockSize = 16;

// Runs `count` bytes through the cipher as one message and hands the whole result out as
// a new process-heap block. Throws whatever the crypto library throws; leaks nothing.
bool RunCipher(const Botan::SymmetricKey& key, const Botan::InitializationVector& iv,
               Botan::Cipher_Dir direction, const uint8_t* input, uint32_t count, uint8_t*& output,
               uint32_t& outputLength)
{
    // A fresh pipe per message: the chain starts from the IV every time. The pipe owns the
    // filter, and its queue lives in memory the library wipes on release.
    Botan::Pipe pipe(Botan::get_cipher(CipherName, key, iv, direction));
    pipe.process_msg(input, count);

    const size_t produced = pipe.remaining();
    if (produced > UINT32_MAX)
        return false;
    // HeapAlloc of 0 bytes still gives a block, so an empty plain text is handled like any.
    uint8_t* block = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, produced));
    if (block == nullptr)
        return false;
    if (pipe.read(block, produced) != produced) {
        FreeRecord(block);
        return false;
    }
    output = block;
    outputLength = static_cast<uint32_t>(produced);
    return true;
}

}  // namespace

RecordCipher::RecordCipher() : key(ProtocolKey, sizeof(ProtocolKey)), iv(ProtocolIV, sizeof(ProtocolIV)) {}

bool RecordCipher::DecryptMessage(const uint8_t* data, uint32_t length, uint8_t*& record,
                                  uint32_t& recordLength) const
{
    // The library would refuse these too; checking first keeps a null pointer away from it.
    if (data == nullptr || length == 0 || length % BlockSize != 0)
        return false;
    try {
        return RunCipher(key, iv, Botan::DECRYPTION, data, length, record, recordLength);
    } catch (const std::exception&) {
        // Bad padding (Decoding_Error) and every other failure of the library or the heap.
        return false;
    } catch (...) {
        return false;
    }
}

bool RecordCipher::EncryptMessage(const uint8_t* record, uint32_t& length, uint8_t*& data) const
{
    if (record == nullptr)
        return false;
    const uint32_t size = GetRecordSize(record);
    // A size field above UINT32_MAX - 16 would have no cipher length in 32 bits.
    if (size < RecordHeaderSize || size > UINT32_MAX - BlockSize)
        return false;
    try {
        return RunCipher(key, iv, Botan::ENCRYPTION, record, size, data, length);
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace Service
}  // namespace Tollbeck
