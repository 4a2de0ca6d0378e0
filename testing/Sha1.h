#ifndef TESTING_SHA1_H
#define TESTING_SHA1_H

#include <string>

namespace Testing {

// The 20-byte SHA-1 digest of data through the system's own provider (CryptoAPI), apart from
// the library's digest that the code under test uses. A failure fails the current test.
std::string Sha1(const std::string& data);

}  // namespace Testing

#endif  // TESTING_SHA1_H
