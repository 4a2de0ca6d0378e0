#ifndef CORE_URI_H
#define CORE_URI_H

#include <cstdint>

#include "core/String.h"

namespace Core {

// A URL split into its components by InternetCrackUrlA (no decoding, no escaping), kept
// in fixed arrays inside the object. Each array's size is that component's limit,
// terminator included: a URL with a longer component cannot be cracked.
// Text that cannot be cracked leaves every component empty and the numbers 0; callers
// that may meet such text use TryCreate, which reports the failure.
class Uri
{
public:
    static constexpr int SchemeSize = 32;
    static constexpr int HostSize = 256;
    static constexpr int UserNameSize = 128;
    static constexpr int PasswordSize = 128;
    static constexpr int PathSize = 2048;
    static constexpr int ExtraInfoSize = 2084;

    // InternetCrackUrlA's scheme numbers.
    static constexpr int32_t SchemeFtp = 1;
    static constexpr int32_t SchemeGopher = 2;
    static constexpr int32_t SchemeHttp = 3;
    static constexpr int32_t SchemeHttps = 4;
    static constexpr int32_t SchemeSocks = 8;

    explicit Uri(const String& url);
    Uri(const Uri& other);
    Uri& operator=(const Uri& other);
    virtual ~Uri();

    // Cracks url; on success *result is a new Uri that the caller deletes. On failure
    // false, *result null, and the thread's last error is the cracking's (12006 for
    // text that is no URL, 122 for a component longer than its array).
    static bool TryCreate(const String& url, Uri** result);

    // The scheme as written ("Http" stays "Http"): compare it ignoring case.
    String Scheme() const;
    String Host() const;
    String Path() const;
    // The query with its leading '?', without the fragment.
    String Query() const;
    String PathAndQuery() const;
    // "user:password", or empty when both are empty.
    String UserInfo() const;
    // scheme://[userinfo@]host[:port]path?query#fragment; the port is left out when it is
    // the scheme's default.
    String ToString() const;

    int32_t SchemeNumber() const { return schemeNumber; }
    // The explicit port, or the scheme's default that the cracking filled in.
    int32_t Port() const { return port; }

private:
    Uri();
    void Zero();
    // Cracks text into this object's arrays; false with the last error set on failure.
    bool Crack(const String& text);

    int32_t schemeNumber;
    char scheme[SchemeSize];
    char host[HostSize];
    char userName[UserNameSize];
    char password[PasswordSize];
    char path[PathSize];
    char extraInfo[ExtraInfoSize];  // query and fragment
    int32_t port;
};

}  // namespace Core

#endif  // CORE_URI_H
