#ifndef CORE_NET_WEBHEADERCOLLECTION_H
#define CORE_NET_WEBHEADERCOLLECTION_H

#include "core/Dictionary.h"
#include "core/String.h"

namespace Core {
namespace Net {

// The ordered HTTP header names and values that a request sends or a response received.
// Names compare ignoring case. Used by one thread at a time.
class WebHeaderCollection
{
public:
    WebHeaderCollection();
    WebHeaderCollection(const WebHeaderCollection&) = delete;
    WebHeaderCollection& operator=(const WebHeaderCollection&) = delete;
    virtual ~WebHeaderCollection();

    // The value of the first entry of that name, or an empty String.
    String Get(const String& name) const;
    // Removes the first entry of that name, then appends (name, value): a header set
    // again moves to the end, spelled as this call spells it.
    void Set(const String& name, const String& value);
    // Appends every name of this collection, with the value of its first entry, to
    // target; entries target already holds are kept (a name may then appear twice).
    void CopyTo(WebHeaderCollection& target) const;
    // Removes every entry, so one collection can serve a second exchange.
    void Clear();
    // Every entry as "name: value\r\n", in order; empty for no entries.
    String ToString() const;

    int Count() const { return entries.Count(); }
    // For walking the entries in order (Dictionary::Enumerator).
    const Dictionary<String, String>& Entries() const { return entries; }

private:
    Dictionary<String, String> entries;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_WEBHEADERCOLLECTION_H
