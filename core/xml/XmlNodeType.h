#ifndef CORE_XML_XMLNODETYPE_H
#define CORE_XML_XMLNODETYPE_H

#include <cstdint>

namespace Core {
namespace Xml {

// The kind of a node, or of what the reader stands on. The numbers are fixed; 6, 10, 11,
// 12 and 14 are never produced.
enum class XmlNodeType : uint32_t
{
    None = 0,                    // reader before its first node
    Attribute = 1,               // XmlAttribute; the reader on an attribute
    CDataSection = 2,            // XmlCDataSection
    Comment = 3,                 // XmlComment
    XmlDeclaration = 4,          // reader only: "<?xml ..."
    Document = 5,                // XmlDocument
    DocumentType = 7,            // reader only: "<!DOCTYPE ..."
    Element = 8,                 // XmlElement
    EndElement = 9,              // reader only: an end tag
    ProcessingInstruction = 13,  // XmlProcessingInstruction
    Text = 15,                   // XmlText
    Whitespace = 16,             // XmlWhitespace
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLNODETYPE_H
