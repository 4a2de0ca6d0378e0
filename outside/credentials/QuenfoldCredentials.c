/* Stand-in for the credential component that the maker ships beside the coordinator
   ("QuenfoldCredentials.dll"), for tests and ./run.sh only; never part of the product.
   Deterministic: fill gives fixed markup, open XORs with a mask, seal XORs with a pad.
   Every buffer is the caller's; each function answers the byte count written, or -1.

   The environment variable VANTREL_CREDENTIALS_FAULT, read at every call, scripts one
   fault: "fill=fail", "fill=junk" (markup that is no XML), "fill=overlong" (an answer
   larger than the buffer), "open=fail", "open=overlong", "seal=fail", "seal=overlong". */
#include <windows.h>

#include "StandInCredentials.h"

#define EXPORT __declspec(dllexport)

static int Fault(const char* wanted)
{
    char value[64];
    DWORD length = GetEnvironmentVariableA("VANTREL_CREDENTIALS_FAULT", value, sizeof(value));
    int i;
    if (length == 0 || length >= sizeof(value))
        return 0;
    for (i = 0; wanted[i] != 0; ++i) {
        if (value[i] != wanted[i])
            return 0;
    }
    return value[i] == 0;
}

static int Copy(const char* text, int length, char* out, int capacity)
{
    int i;
    if (out == 0 || capacity < length)
        return -1;
    for (i = 0; i < length; ++i)
        out[i] = text[i];
    return length;
}

EXPORT int CredentialsFill(char* markup, int capacity)
{
    static const char text[] = STAND_IN_CREDENTIALS;
    static const char junk[] = "Credentials: TEST-0001";
    if (Fault("fill=fail"))
        return -1;
    if (Fault("fill=overlong"))
        return capacity + 1;
    if (Fault("fill=junk"))
        return Copy(junk, (int)(sizeof(junk) - 1), markup, capacity);
    return Copy(text, (int)(sizeof(text) - 1), markup, capacity);
}

EXPORT int CredentialsOpen(const unsigned char* challenge, int length, unsigned char* opened, int capacity)
{
    int i;
    if (Fault("open=fail"))
        return -1;
    if (Fault("open=overlong"))
        return capacity + 1;
    if (challenge == 0 || opened == 0 || length < 0 || capacity < length)
        return -1;
    for (i = 0; i < length; ++i)
        opened[i] = (unsigned char)(challenge[i] ^ STAND_IN_OPEN_MASK);
    return length;
}

EXPORT int CredentialsSeal(const unsigned char* block, int length, unsigned char* sealed, int capacity)
{
    int i;
    if (Fault("seal=fail"))
        return -1;
    if (Fault("seal=overlong"))
        return capacity + 1;
    if (block == 0 || sealed == 0 || length < 0 || capacity < length)
        return -1;
    for (i = 0; i < length; ++i)
        sealed[i] = (unsigned char)(block[i] ^ StandInSealPad[i % 16]);
    return length;
}
