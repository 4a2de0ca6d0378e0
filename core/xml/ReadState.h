#ifndef CORE_XML_READSTATE_H
#define CORE_XML_READSTATE_H

#include <cstdint>

namespace Core {
namespace Xml {

// Where an XmlReader stands. EndOfFile and Error are final.
enum class ReadState : int32_t
{
    EndOfFile = 1,
    Error = 2,
    Initial = 3,  // constructed, nothing read yet
    Reading = 4,
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_READSTATE_H
