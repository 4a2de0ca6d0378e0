/*
 * Computes SHA-1 through CryptoAPI; when any step fails it fails the current test and returns an
 * empty string.
 */
#include "testing/Sha1.h"

#include "core/win32/Windows.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

namespace Testing {

std::string Sha1(const std::string& data)
{
    std::string digest;
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT needs no key container, which is enough for hashing alone.
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        ADD_FAILURE() << "CryptAcquireContextA " << GetLastError();
        return digest;
    }
    HCRYPTHASH hash = 0;
    if (CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
        BYTE bytes[20];
        DWORD size = sizeof bytes;
        if (CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()),
                          0) &&
            CryptGetHashParam(hash, HP_HASHVAL, bytes, &size, 0))
            digest.assign(reinterpret_cast<const char*>(bytes), size);
        // The hash and the provider are each released on every path after they were created.
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    // SHA-1 digests are 20 bytes, so any other size means one of the steps above failed.
    EXPECT_EQ(20u, digest.size()) << "SHA-1 of " << data.size() << " bytes";
    return digest;
}

}  // namespace Testing
