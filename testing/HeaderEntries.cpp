/*
 * Walks the collection's enumerator and copies each key and value, in enumeration order, into
 * std::string pairs through CoreStringText.
 */
#include "testing/HeaderEntries.h"

#include "core/net/WebHeaderCollection.h"
#include "testing/CoreStringText.h"

namespace Testing {

HeaderList HeaderEntries(const Core::Net::WebHeaderCollection& headers)
{
    HeaderList entries;
    Core::Dictionary<Core::String, Core::String>::Enumerator entry(headers.Entries());
    for (; entry.HasCurrent(); entry.MoveNext())
        entries.emplace_back(CoreStringText(entry.Key()), CoreStringText(entry.Value()));
    return entries;
}

}  // namespace Testing
