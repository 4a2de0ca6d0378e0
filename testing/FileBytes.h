#ifndef TESTING_FILEBYTES_H
#define TESTING_FILEBYTES_H

#include <string>

namespace Testing {

// Puts bytes (NULs included) in the file at path, replacing what it held; a failed write
// fails the current test.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The file's bytes as they are on disk; empty when it cannot be opened.
std::string ReadFileBytes(const std::string& path);

// Makes a new file at path of size bytes that takes no room on disk (sparse, or never
// written where the system cannot mark it so). False, with the last error, when it cannot.
bool MakeSparseFile(const std::string& path, long long size);

}  // namespace Testing

#endif  // TESTING_FILEBYTES_H
