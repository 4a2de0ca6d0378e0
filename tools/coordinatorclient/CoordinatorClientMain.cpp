// CoordinatorClient: registers with the coordinator under a module name through
// Tollbeck::Client and writes log entries, the way the anti-spam service and the updater do.
// A test tool: the end-to-end tests run it as a second process against a listener.
//
//   CoordinatorClient [/pipe:<name>] [/module:<name>] [/log:<text>] [/count:<n>] [/timeout:<ms>]
//
// Defaults: the coordinator's pipe, module "Updater", text "Running", one entry, 30 s.
// Prints one line per step; exits 0 when every step gave 1, else the first other result.

#include "core/win32/Windows.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ServiceConnector.h"
#include "core/String.h"
#include "core/UnicodeString.h"

namespace {

bool TakeSwitch(const char* argument, const char* name, const char*& value)
{
    size_t length = strlen(name);
    if (_strnicmp(argument, name, length) != 0)
        return false;
    value = argument + length;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Binary, so the "\r\n" of each line reaches a redirected output as written.
    _setmode(_fileno(stdout), _O_BINARY);
    const char* pipe = nullptr;
    const char* module = "Updater";
    const char* text = "Running";
    int count = 1;
    uint32_t timeout = Tollbeck::ServiceConnector::DefaultIoTimeout;
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (TakeSwitch(argv[i], "/pipe:", value)) {
            pipe = value;
        } else if (TakeSwitch(argv[i], "/module:", value)) {
            module = value;
        } else if (TakeSwitch(argv[i], "/log:", value)) {
            text = value;
        } else if (TakeSwitch(argv[i], "/count:", value)) {
            count = atoi(value);
        } else if (TakeSwitch(argv[i], "/timeout:", value)) {
            timeout = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        } else {
            printf("Usage: CoordinatorClient [/pipe:<name>] [/module:<name>] [/log:<text>] [/count:<n>] "
                   "[/timeout:<ms>]\r\n");
            return 87;  // ERROR_INVALID_PARAMETER
        }
    }

    Core::UnicodeString pipeName;
    if (pipe != nullptr)
        pipeName = Core::UnicodeString(Core::String(pipe));
    Tollbeck::Client client(module, pipeName.data, timeout);
    int registered = client.Register();
    int32_t state = 0;
    client.GetState(&state);
    printf("Register=%d State=%d\r\n", registered, static_cast<int>(state));
    if (registered != Tollbeck::ClientResult::Success)
        return registered;
    if (state != Tollbeck::Client::StateRegistered)
        return Tollbeck::ClientResult::WrongState;

    Core::UnicodeString unicodeText{Core::String(text)};
    int firstFailure = 0;
    for (int i = 0; i < count; ++i) {
        int written = client.LogInformation(unicodeText);
        if (written != Tollbeck::ClientResult::Success && firstFailure == 0)
            firstFailure = written;
    }
    printf("WriteLog=%d Count=%d\r\n", firstFailure == 0 ? 1 : firstFailure, count);
    fflush(stdout);
    return firstFailure;
}
