#ifndef COORDINATOR_RECORDCIPHER_H
#define COORDINATOR_RECORDCIPHER_H

#include <cstdint>

#include <botan/symkey.h>

namespace Tollbeck {
namespace Service {

// The coordinator's side of the pipe cipher: AES-128-CBC with PKCS#7 padding under the
// protocol key and IV, each record enciphered on its own from the IV, through the crypto
// library. The clients' side (Core::Crypto::AES) agrees byte for byte.
//
// Nothing throws out of here: the crypto library's exceptions (std::exception, not
// Core::Exception) and failed allocations answer false. The methods change nothing, so one
// cipher may serve several threads at once. Every buffer handed out is a process-heap block
// that the caller releases with FreeRecord.
class RecordCipher
{
public:
    // The protocol key and IV; the key objects wipe their copies when destroyed.
    RecordCipher();
    RecordCipher(const RecordCipher&) = delete;
    RecordCipher& operator=(const RecordCipher&) = delete;

    // Deciphers one pipe message of `length` bytes into a new block holding the plain bytes;
    // recordLength is their count, which the caller hands to CreateMessage as the available
    // bytes. 0 is a legitimate count (a single block of pure padding). False, with both out
    // parameters untouched, for a length that is not a positive multiple of 16, wrong
    // padding, or a failed allocation.
    bool DecryptMessage(const uint8_t* data, uint32_t length, uint8_t*& record, uint32_t& recordLength) const;

    // Enciphers a record's first size bytes (size from its own header, at least 8) into a new
    // block of 16 x (size / 16 + 1) bytes. False, with both out parameters untouched, for a
    // null record, a size field below 8 or a failure of the cipher or the heap.
    bool EncryptMessage(const uint8_t* record, uint32_t& length, uint8_t*& data) const;

private:
    Botan::SymmetricKey key;
    Botan::InitializationVector iv;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_RECORDCIPHER_H
