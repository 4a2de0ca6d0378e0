#ifndef TESTING_HEADERENTRIES_H
#define TESTING_HEADERENTRIES_H

#include <string>
#include <utility>
#include <vector>

namespace Core {
namespace Net {
class WebHeaderCollection;
}  // namespace Net
}  // namespace Core

namespace Testing {

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// A header collection's entries in order, as spelled, so assertions print them.
HeaderList HeaderEntries(const Core::Net::WebHeaderCollection& headers);

}  // namespace Testing

#endif  // TESTING_HEADERENTRIES_H
