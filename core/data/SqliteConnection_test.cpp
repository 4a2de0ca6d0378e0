#include "core/data/SqliteConnection.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

using Core::Data::SqliteConnection;

TEST(SqliteConnectionTest, NewHolderHasItsDefaults)
{
    SqliteConnection connection;
    EXPECT_EQ(nullptr, connection.Handle());
    EXPECT_EQ(30000, connection.BusyTimeout());
    EXPECT_EQ(0, connection.ConnectionString().Length());
}

TEST(SqliteConnectionTest, DestroyingAnUnopenedHolderLeavesSqliteUntouched)
{
    // A sqlite3_close of anything would show in SQLite's own memory count.
    ASSERT_EQ(SQLITE_OK, sqlite3_initialize());
    sqlite3_int64 before = sqlite3_memory_used();
    {
        SqliteConnection connection;
    }
    EXPECT_EQ(before, sqlite3_memory_used());
}

TEST(SqliteConnectionTest, DestroyingTheHolderClosesItsConnection)
{
    ASSERT_EQ(SQLITE_OK, sqlite3_initialize());
    sqlite3_int64 before = sqlite3_memory_used();
    {
        SqliteConnection connection;
        sqlite3* database = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &database));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(database, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);",
                                          nullptr, nullptr, nullptr));
        ASSERT_TRUE(connection.AdoptForTesting(database));
        EXPECT_EQ(database, connection.Handle());
        EXPECT_GT(sqlite3_memory_used(), before);
        // A second connection is refused while one is held.
        EXPECT_FALSE(connection.AdoptForTesting(database));
    }
    // Everything the connection held went back: it was closed.
    EXPECT_EQ(before, sqlite3_memory_used());
}

}  // namespace
