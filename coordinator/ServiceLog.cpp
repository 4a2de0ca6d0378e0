#include "coordinator/ServiceLog.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <new>

#include "coordinator/Logger.h"
#include "core/MutexLock.h"
#include "core/String.h"

namespace Tollbeck {
namespace Service {

namespace {

const char TraceFile[] = "C:\\log\\Service.log";
const char ServiceLogName[] = "Vantrel";
const char ServiceSourceName[] = "Vantrel";

// The file is opened without sharing, so two writers in this process would lose a line;
// they take turns instead. Other processes still can.
Core::Mutex& TraceLock()
{
    static Core::Mutex traceLock;
    return traceLock;
}

}  // namespace

ServiceLog::ServiceLog() : logger(nullptr) {}

ServiceLog::~ServiceLog()
{
    delete logger;
}

bool ServiceLog::LogServiceError(const Core::UnicodeString& text)
{
    return WriteServiceLog(ErrorType, 0, ErrorEventId, text, 0);
}

bool ServiceLog::WriteServiceLog(uint16_t eventType, uint16_t category, uint32_t eventId,
                                 const Core::UnicodeString& text, uint32_t number)
{
    Core::String line(text.data);
    line.Append("\r\n");
    Trace(line.data);

    Logger* writer;
    {
        Core::MutexLock guard(lock);
        if (logger == nullptr)
            logger = new (std::nothrow) Logger(ServiceLogName, ServiceSourceName);
        writer = logger;
    }
    if (writer == nullptr)
        return false;
    return writer->Write(eventType, category, eventId, text.data, number);
}

void ServiceLog::WriteTrace(const uint8_t* data, uint32_t count)
{
    Core::MutexLock guard(TraceLock());
    HANDLE file = CreateFileA(TraceFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // A trace line is worth no more than this: results are ignored.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    if (count != 0)
        WriteFile(file, data, count, &written, nullptr);
    CloseHandle(file);
}

void ServiceLog::Trace(const char* text)
{
    if (text != nullptr)
        WriteTrace(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)));
}

const char* ServiceLog::TraceFilePath()
{
    return TraceFile;
}

}  // namespace Service
}  // namespace Tollbeck
