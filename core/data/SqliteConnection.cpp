#include "core/data/SqliteConnection.h"

#include <sqlite3.h>

namespace Core {
namespace Data {

SqliteConnection::SqliteConnection()
    : busyTimeoutRef(&busyTimeout), reserved(0), busyTimeout(DefaultBusyTimeout), handle(nullptr)
{
    handle = static_cast<sqlite3**>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(sqlite3*)));
}

SqliteConnection::~SqliteConnection()
{
    if (handle != nullptr) {
        if (*handle != nullptr) {
            sqlite3_close(*handle);
            *handle = nullptr;
        }
        HeapFree(GetProcessHeap(), 0, handle);
        handle = nullptr;
    }
}

sqlite3* SqliteConnection::Handle() const
{
    return handle != nullptr ? *handle : nullptr;
}

bool SqliteConnection::AdoptForTesting(sqlite3* connection)
{
    if (handle == nullptr || *handle != nullptr)
        return false;
    *handle = connection;
    return true;
}

}  // namespace Data
}  // namespace Core
