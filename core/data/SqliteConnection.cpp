/*
 * Keeps a SQLite connection pointer in a heap cell that the holder owns. Handle reads the cell,
 * the destructor closes any connection in it and sets it to null, and AdoptForTesting fills the
 * cell only when it exists and is still empty.
 */
#include "core/data/SqliteConnection.h"

#include <sqlite3.h>

namespace Core {
namespace Data {

SqliteConnection::SqliteConnection()
    : busyTimeoutRef(&busyTimeout), reserved(0), busyTimeout(DefaultBusyTimeout),
      handle(Win32::HeapBlock::Allocate(sizeof(sqlite3*)))
{
}

SqliteConnection::~SqliteConnection()
{
    sqlite3** cell = handle.As<sqlite3*>();
    if (cell != nullptr && *cell != nullptr) {
        sqlite3_close(*cell);
        *cell = nullptr;
    }
}

sqlite3* SqliteConnection::Handle() const
{
    sqlite3** cell = handle.As<sqlite3*>();
    return cell != nullptr ? *cell : nullptr;
}

bool SqliteConnection::AdoptForTesting(sqlite3* connection)
{
    sqlite3** cell = handle.As<sqlite3*>();
    if (cell == nullptr || *cell != nullptr)
        return false;
    *cell = connection;
    return true;
}

}  // namespace Data
}  // namespace Core
