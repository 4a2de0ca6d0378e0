#include "core/xml/XmlComment.h"

namespace Core {
namespace Xml {

XmlComment::XmlComment(const String& text, XmlDocument* ownerDocument) : XmlNode(ownerDocument), text(text) {}

XmlComment::~XmlComment() = default;

XmlNodeType XmlComment::NodeType() const
{
    return XmlNodeType::Comment;
}

const String& XmlComment::Name() const
{
    // Never destroyed, so it stays valid for code that still runs while the process exits.
    static const String* const name = new String("#comment");
    return *name;
}

void XmlComment::WriteTo(String& out) const
{
    out.Append("<!--");
    out.Append(text);
    out.Append("-->");
}

String XmlComment::InnerText() const
{
    return text;
}

XmlNode* XmlComment::AppendChild(XmlNode* child)
{
    ThrowCannotContainNodes();
}

XmlNode* XmlComment::CloneNode(bool deep) const
{
    return new XmlComment(text, OwnerDocument());
}

}  // namespace Xml
}  // namespace Core
