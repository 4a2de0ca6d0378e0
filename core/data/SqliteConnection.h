#ifndef CORE_DATA_SQLITECONNECTION_H
#define CORE_DATA_SQLITECONNECTION_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/HeapBlock.h"
#include "core/win32/Windows.h"

struct sqlite3;

namespace Core {
namespace Data {

// Holds one SQLite connection: a heap cell for the connection handle, null until a
// connection is opened, and the settings an opening would use. The holder owns the cell
// and the connection in it: destruction closes a connection that is there.
class SqliteConnection
{
public:
    static constexpr int32_t DefaultBusyTimeout = 30000;  // milliseconds

    SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    virtual ~SqliteConnection();

    // The open connection, or null; still owned by the holder.
    sqlite3* Handle() const;
    int32_t BusyTimeout() const { return *busyTimeoutRef; }
    const String& ConnectionString() const { return connectionString; }

    // Hands an open connection to the holder, which closes it on destruction. Nothing in
    // the programs opens one, so only tests do this.
    bool AdoptForTesting(sqlite3* connection);

private:
    int32_t* busyTimeoutRef;  // points at busyTimeout
    String connectionString;  // empty
    int32_t reserved;         // 0; nothing sets or reads it
    int32_t busyTimeout;
    Win32::HeapBlock handle;  // the heap cell holding the owned connection; empty when none could be had
};

}  // namespace Data
}  // namespace Core

#endif  // CORE_DATA_SQLITECONNECTION_H
