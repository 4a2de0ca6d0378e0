/*
 * Keeps an event-log source registered under the EventLog services key and writes entries to it
 * through a swappable table of event-log calls. Open checks both names and rewrites the source's
 * registration values. It then registers the source and holds the handle in a ScopedEventSource,
 * which Close and the destructor release. Write turns the optional number into a decimal insertion
 * string placed before the text. The table pointer is process-wide state shared by every logger,
 * and it is read again at each open and each write.
 */
#include "coordinator/Logger.h"

#include "core/win32/Windows.h"

#include <memory>
#include <new>

#include "core/Exception.h"
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/win32/Registry.h"
#include "core/win32/RegistryKey.h"

namespace Tollbeck {
namespace Service {

namespace {

// This parent key is opened, not created: when it is missing, RegisterSource fails instead of
// building the EventLog tree.
const char EventLogKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
// Relative part that MessageFilePath joins to the Program Files folder.
const char MessageFileSuffix[] = "Vantrel\\Quenfold\\VantrelEventLog.dll";
const int32_t ProgramFilesFolder = 38;  // CSIDL_PROGRAM_FILES
const uint32_t TypesSupported = 31;     // error, warning, information, audit success and failure
// Written as CategoryCount; the same DLL is also written as the category message file.
const uint32_t CategoryCount = 3;

// The default table: ANSI source registration, wide-character reporting, and deregistration.
const Logger::EventLogApi SystemEventLogApi = {RegisterEventSourceA, ReportEventW, DeregisterEventSource};

// Read through Api() at each open and write. SetEventLogApiForTesting replaces it, and it is never
// null because passing null restores this default.
const Logger::EventLogApi* volatile currentApi = &SystemEventLogApi;

// The full unsigned decimal of number; 11 units hold 4294967295 and the NUL.
void FormatNumber(uint32_t number, wchar_t (&text)[11])
{
    // Digits come out least significant first, so they are gathered here and reversed into text;
    // 1603 gives digits 3,0,6,1 and the text "1603".
    wchar_t digits[10];
    int count = 0;
    // A do-while, so that 0 still yields one digit, "0".
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = L'\0';
}

// REG_SZ with its terminating NUL counted, as readers of the value expect.
bool SetStringWithNul(Core::Win32::RegistryKey& key, const char* name, const Core::String& text)
{
    // Length() leaves out the terminator, so the count passed is one more than the characters,
    // which includes the NUL.
    return key.SetStringValue(name, text.data, static_cast<uint32_t>(text.Length()) + 1);
}

}  // namespace

Logger::Logger(const Core::String& logName, const Core::String& sourceName)
    : sourceName(sourceName), logName(logName)
{
    // With an empty name the constructor skips Open and leaves the logger closed without touching
    // the registry. A failed Open is not reported here, so callers check IsOpen.
    if (logName.Length() > 0 && sourceName.Length() > 0)
        Open();
}

Logger::~Logger()
{
    // Releases the handle through the deregistering call captured when it was opened.
    Close();
}

bool Logger::Open(const Core::String& log, const Core::String& source)
{
    if (log.Length() == 0 || source.Length() == 0)
        return false;
    // Closes before the names are replaced, so the old handle never outlives its names.
    Close();
    logName = log;
    sourceName = source;
    return Open();
}

bool Logger::Open()
{
    Close();
    // Names are checked here as well as in RegisterSource, so names given through the setters are
    // also refused before any registry access.
    if (!IsAcceptableName(logName) || !IsAcceptableName(sourceName))
        return false;
    // Registration is rewritten on every open, before the source handle is requested. On failure
    // the handle is still empty from Close.
    if (!RegisterSource(logName, sourceName))
        return false;
    // Closed with the deregistering call of the same table, whichever it is then.
    handle = Core::Win32::ScopedEventSource(Api().registerEventSource(nullptr, sourceName.data),
                                            Api().deregisterEventSource);
    // False when registerEventSource gave an invalid handle; the logger then stays closed.
    return handle.IsValid();
}

void Logger::Close()
{
    handle.Reset();
}

bool Logger::IsAcceptableName(const Core::String& name)
{
    if (name.Length() == 0)
        return false;
    for (int i = 0; i < name.Length(); ++i) {
        // Cast to unsigned so that bytes at or above 0x80 are not negative and pass, while 0x7F is
        // refused.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // '\' would make nested keys; control characters make names no tool shows faithfully.
        if (c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

Core::String Logger::MessageFilePath()
{
    try {
        // An empty folder makes the path empty, and RegisterSource then fails.
        Core::String folder = Core::GetSpecialFolderPath(ProgramFilesFolder);
        if (folder.Length() == 0)
            return Core::String();
        return Core::Path::Combine(folder, MessageFileSuffix);
    } catch (Core::Exception* e) {
        // GetSpecialFolderPath throws its ArgumentException by pointer.
        delete e;
    } catch (...) {
    }
    return Core::String();
}

bool Logger::RegisterSource(const Core::String& log, const Core::String& source)
{
    if (!IsAcceptableName(log) || !IsAcceptableName(source))
        return false;

    // Each key is held by a unique_ptr, so every early return closes the keys opened so far.
    std::unique_ptr<Core::Win32::RegistryKey> eventLog(
        Core::Win32::Registry::LocalMachine().OpenSubKey(EventLogKeyPath));
    if (!eventLog)
        return false;
    // The second open in the tests succeeds on the existing keys, which is how every open rewrites
    // an existing registration.
    std::unique_ptr<Core::Win32::RegistryKey> logKey(eventLog->CreateSubKey(log));
    if (!logKey)
        return false;
    std::unique_ptr<Core::Win32::RegistryKey> sourceKey(logKey->CreateSubKey(source));
    if (!sourceKey)
        return false;

    const Core::String messageFile = MessageFilePath();
    if (messageFile.Length() == 0)
        return false;
    // The && chain stops at the first failed write and leaves the later values as they were.
    return SetStringWithNul(*sourceKey, "EventMessageFile", messageFile) &&
           sourceKey->SetValue("TypesSupported", TypesSupported) &&
           SetStringWithNul(*sourceKey, "CategoryMessageFile", messageFile) &&
           sourceKey->SetValue("CategoryCount", CategoryCount);
}

bool Logger::Write(uint16_t eventType, uint16_t category, uint32_t eventId, const wchar_t* text,
                   uint32_t number)
{
    // A closed logger makes no event-log call at all.
    if (!handle.IsValid())
        return false;

    wchar_t numberText[11];
    LPCWSTR strings[2] = {nullptr, nullptr};
    WORD count = 0;
    // An empty text gives no strings at all, a number or not.
    if (text != nullptr && text[0] != L'\0') {
        if (number != NoNumber) {
            FormatNumber(number, numberText);
            strings[count++] = numberText;
        }
        strings[count++] = text;
    }
    // With no strings, a null array is passed along with a count of 0.
    return Api().reportEvent(handle.Get(), eventType, category, eventId, nullptr, count, 0,
                             count != 0 ? strings : nullptr, nullptr) != FALSE;
}

void Logger::SetEventLogApiForTesting(const EventLogApi* api)
{
    // Null restores the system table, so currentApi is never null.
    currentApi = api != nullptr ? api : &SystemEventLogApi;
}

const Logger::EventLogApi& Logger::Api()
{
    return *currentApi;
}

}  // namespace Service
}  // namespace Tollbeck
