/*
 * A Dictionary keeps the header entries in the order they were added. Set replaces a header by
 * removing it and appending it again. Get and CopyTo read the first entry of a name. ToString
 * writes the entries as header lines.
 */
#include "core/net/WebHeaderCollection.h"

#include "core/Array.h"

namespace Core {
namespace Net {

WebHeaderCollection::WebHeaderCollection() {}

WebHeaderCollection::~WebHeaderCollection() {}

String WebHeaderCollection::Get(const String& name) const
{
    String value;
    // When the name is absent, value stays a default String, so Get returns empty.
    entries.TryGetValue(name, value);
    return value;
}

void WebHeaderCollection::Set(const String& name, const String& value)
{
    entries.Remove(name);
    entries.Add(name, value);
}

void WebHeaderCollection::CopyTo(WebHeaderCollection& target) const
{
    // Names first: target may be this collection, which the appends below change.
    Array<String> names;
    // Sized to the entry count, so every key fits in the names array.
    names.Resize(entries.Count());
    int count = 0;
    for (Dictionary<String, String>::Enumerator entry(entries); entry.HasCurrent(); entry.MoveNext())
        names.items[count++] = entry.Key();
    // Get returns a name's first entry, so two entries of the same name both copy the first one's
    // value.
    for (int i = 0; i < count; ++i)
        target.entries.Add(names.items[i], Get(names.items[i]));
}

void WebHeaderCollection::Clear()
{
    entries.Clear();
}

String WebHeaderCollection::ToString() const
{
    String text;
    for (Dictionary<String, String>::Enumerator entry(entries); entry.HasCurrent(); entry.MoveNext()) {
        text.Append(entry.Key());
        text.Append(": ");
        text.Append(entry.Value());
        text.Append("\r\n");
    }
    return text;
}

}  // namespace Net
}  // namespace Core
