/*
 * Cracks a URL with InternetCrackUrlA directly into the object's fixed arrays and rebuilds text
 * from them. Every constructor calls Zero first, and Crack zeroes again after a failure while
 * keeping the last error, so every array stays terminated. TryCreate wraps Crack to hand out a
 * heap object or report failure; copying goes through CopyComponent, which terminates within each
 * array's size.
 */
#include "core/Uri.h"

#include "core/win32/Windows.h"

#include <wininet.h>

#include <cstring>

namespace Core {

namespace {

// The port ToString leaves out for each scheme number.
int32_t DefaultPort(int32_t schemeNumber)
{
    // Only these five schemes have a port to leave out; any other number gets -1, which a cracked
    // 16-bit port never equals, so ToString then prints any non-zero port.
    switch (schemeNumber) {
    case Uri::SchemeFtp:
        return 21;
    case Uri::SchemeGopher:
        return 70;
    case Uri::SchemeHttp:
        return 80;
    case Uri::SchemeHttps:
        return 443;
    case Uri::SchemeSocks:
        return 1080;
    default:
        return -1;
    }
}

// Copies within size and always terminates, so a copy never reads past a source array.
void CopyComponent(char* target, const char* source, size_t size)
{
    // size is an array's full size, never 0 here; strncpy stops at size - 1 bytes and may leave no
    // terminator, which the next line supplies.
    strncpy(target, source, size - 1);
    target[size - 1] = '\0';
}

}  // namespace

Uri::Uri()
{
    Zero();
}

Uri::Uri(const String& url)
{
    // Zeroed first: a failed crack must leave terminated, empty components behind.
    Zero();
    Crack(url);
}

Uri::Uri(const Uri& other)
{
    Zero();
    *this = other;
}

Uri& Uri::operator=(const Uri& other)
{
    // Self-assignment would give strncpy the same buffer as source and target, so it returns
    // early.
    if (this == &other)
        return *this;
    schemeNumber = other.schemeNumber;
    port = other.port;
    CopyComponent(scheme, other.scheme, sizeof(scheme));
    CopyComponent(host, other.host, sizeof(host));
    CopyComponent(userName, other.userName, sizeof(userName));
    CopyComponent(password, other.password, sizeof(password));
    CopyComponent(path, other.path, sizeof(path));
    CopyComponent(extraInfo, other.extraInfo, sizeof(extraInfo));
    return *this;
}

Uri::~Uri() {}

void Uri::Zero()
{
    schemeNumber = 0;
    port = 0;
    memset(scheme, 0, sizeof(scheme));
    memset(host, 0, sizeof(host));
    memset(userName, 0, sizeof(userName));
    memset(password, 0, sizeof(password));
    memset(path, 0, sizeof(path));
    memset(extraInfo, 0, sizeof(extraInfo));
}

bool Uri::Crack(const String& text)
{
    URL_COMPONENTSA components;
    // Zeroing leaves the flags and unused fields at 0; each pointer and length pair then lends one
    // member array with its full size.
    memset(&components, 0, sizeof(components));
    components.dwStructSize = sizeof(components);
    components.lpszScheme = scheme;
    components.dwSchemeLength = sizeof(scheme);
    components.lpszHostName = host;
    components.dwHostNameLength = sizeof(host);
    components.lpszUserName = userName;
    components.dwUserNameLength = sizeof(userName);
    components.lpszPassword = password;
    components.dwPasswordLength = sizeof(password);
    components.lpszUrlPath = path;
    components.dwUrlPathLength = sizeof(path);
    components.lpszExtraInfo = extraInfo;
    components.dwExtraInfoLength = sizeof(extraInfo);

    // An empty String may have no buffer; the cracker then sees "" and refuses it.
    const char* url = text.CStr();
    if (!InternetCrackUrlA(url, 0, 0, &components)) {
        DWORD error = GetLastError();
        // Components cracked before the failing one may have been written.
        Zero();
        SetLastError(error);
        return false;
    }
    schemeNumber = static_cast<int32_t>(components.nScheme);
    port = static_cast<int32_t>(components.nPort);
    return true;
}

bool Uri::TryCreate(const String& url, Uri** result)
{
    if (result == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *result = nullptr;
    Uri* uri = new Uri();
    // The last error is saved around delete so the caller sees the cracker's code, not whatever
    // freeing the object might set.
    if (!uri->Crack(url)) {
        DWORD error = GetLastError();
        delete uri;
        SetLastError(error);
        return false;
    }
    *result = uri;
    return true;
}

String Uri::Scheme() const
{
    return String(scheme);
}

String Uri::Host() const
{
    return String(host);
}

String Uri::Path() const
{
    return String(path);
}

String Uri::Query() const
{
    // extraInfo holds the query and the fragment together, and the query ends at the first '#':
    // for "?q=1#frag" the difference is 4, giving "?q=1".
    const char* fragment = strchr(extraInfo, '#');
    if (fragment == nullptr)
        return String(extraInfo);
    return String(0, static_cast<int>(fragment - extraInfo), extraInfo);
}

String Uri::PathAndQuery() const
{
    String text(path);
    String query = Query();
    if (query.Length() > 0)
        text.Append(query);
    return text;
}

String Uri::UserInfo() const
{
    // A password without a user name still gives ":pw", with an empty user name before the colon.
    if (userName[0] == '\0' && password[0] == '\0')
        return String();
    String text(userName);
    text.Append(':');
    text.Append(password);
    return text;
}

String Uri::ToString() const
{
    String text(scheme);
    text.Append("://");
    String userInfo = UserInfo();
    if (userInfo.Length() > 0) {
        text.Append(userInfo);
        text.Append('@');
    }
    text.Append(host);
    // Port 0 is what the cracker leaves for a scheme it has no default for: no port.
    if (port != 0 && port != DefaultPort(schemeNumber))
        text.Append(String::Format(":%d", static_cast<int>(port)));
    text.Append(path);
    text.Append(extraInfo);
    return text;
}

}  // namespace Core
