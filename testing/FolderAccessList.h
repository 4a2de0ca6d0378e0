#ifndef TESTING_FOLDERACCESSLIST_H
#define TESTING_FOLDERACCESSLIST_H

#include <set>
#include <string>

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

namespace Testing {

// A folder's access list as GetNamedSecurityInfoW reads it back (Wine stores lists but does not
// enforce them): its owner, and who is allowed any right to write, delete or change it.
struct FolderAccessList
{
    DWORD error = 0;  // of GetNamedSecurityInfoW
    std::string owner;
    std::set<std::string> writers;  // SIDs as text
};

FolderAccessList ReadAccessList(const std::string& path);

// Success when this process's user owns the folder and only the local system, Administrators
// and that user (LocalSystem when the service runs as one) may write it.
::testing::AssertionResult OnlyTheSystemWrites(const std::string& path);

}  // namespace Testing

#endif  // TESTING_FOLDERACCESSLIST_H
