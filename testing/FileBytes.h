#ifndef TESTING_FILEBYTES_H
#define TESTING_FILEBYTES_H

#include <string>

namespace Testing {

// Puts bytes (NULs included) in the file at path, replacing what it held; a failed write
// fails the current test.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The file's bytes as they are on disk; empty when it cannot be opened.
std::string ReadFileBytes(const std::string& path);

}  // namespace Testing

#endif  // TESTING_FILEBYTES_H
