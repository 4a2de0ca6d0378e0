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

const char ServiceLogName[] = "Vantrel";
const char ServiceSourceName[] = "Vantrel";

// The file is opened without sharing, so two writers in this process would lose a line;
// they take turns instead. Other processes still can.
Core::Mutex& TraceLock()
{
    static Core::Mutex traceLock;
    return traceLock;
}

Core::String TraceFilePathIn(const Core::String& folder)
{
    Core::String path(folder);
    path.Append("\\");
    path.Append(ServiceLog::TraceFileName);
    return path;
}

}  // namespace

const char ServiceLog::DefaultTraceFolder[] = "C:\\log";
const char ServiceLog::TraceFileName[] = "Service.log";

ServiceLog::ServiceLog(const Core::String& traceFolder, const Core::TraceFile::FileApi* api)
    : traceFile(TraceFilePathIn(traceFolder), 0, api), logger(nullptr)
{
}

ServiceLog::~ServiceLog()
{
    delete logger;
}

bool ServiceLog::LogServiceError(const Core::UnicodeString& text)
{
    return WriteServiceLog(ErrorType, 0, ErrorEventId, text, 0);
}

bool ServiceLog::LogServiceWarning(const Core::UnicodeString& text)
{
    return WriteServiceLog(WarningType, 0, WarningEventId, text, 0);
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
    // A trace line is worth no more than this: the result is ignored.
    traceFile.Append(data, count);
}

void ServiceLog::Trace(const char* text)
{
    if (text != nullptr)
        WriteTrace(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)));
}

}  // namespace Service
}  // namespace Tollbeck
