/*
 * Tests for WebHeaderCollection. Each test compares the collection with the ordered name and value
 * pairs that HeaderEntries reports. They cover insertion order, replacing a header in other letter
 * case, Get on absent names, CopyTo into another collection and into itself, the ToString layout,
 * and reuse after Clear.
 */
#include "core/net/WebHeaderCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/CoreStringText.h"
#include "testing/HeaderEntries.h"

using Core::Net::WebHeaderCollection;
using Testing::CoreStringText;

namespace {

typedef Testing::HeaderList Entries;
using Testing::HeaderEntries;

}  // namespace

TEST(WebHeaderCollectionTest, SetKeepsInsertionOrder)
{
    WebHeaderCollection headers;
    headers.Set("TK-Operation", "Login");
    headers.Set("TK-Login", "user");
    headers.Set("User-Agent", "Vantrel Agent");
    EXPECT_EQ((Entries{{"TK-Operation", "Login"}, {"TK-Login", "user"}, {"User-Agent", "Vantrel Agent"}}),
              HeaderEntries(headers));
    EXPECT_EQ(3, headers.Count());
}

TEST(WebHeaderCollectionTest, SetAgainInOtherCaseLeavesOneEntryAtTheEndAsSecondWritten)
{
    WebHeaderCollection headers;
    headers.Set("User-Agent", "first");
    headers.Set("Accept", "*/*");
    // Remove matches "User-Agent" ignoring case, so one entry remains, after Accept, spelled as in
    // this call.
    headers.Set("USER-AGENT", "second");
    EXPECT_EQ((Entries{{"Accept", "*/*"}, {"USER-AGENT", "second"}}), HeaderEntries(headers));
}

TEST(WebHeaderCollectionTest, GetIgnoresCaseAndGivesEmptyForAnAbsentName)
{
    WebHeaderCollection headers;
    headers.Set("Content-Type", "text/xml");
    EXPECT_EQ("text/xml", CoreStringText(headers.Get("content-TYPE")));
    EXPECT_EQ("", CoreStringText(headers.Get("Content-Length")));
    // An empty name finds nothing, so Get gives empty here too.
    EXPECT_EQ("", CoreStringText(headers.Get("")));
}

TEST(WebHeaderCollectionTest, CopyToAppendsAndKeepsWhatTheTargetHolds)
{
    WebHeaderCollection source;
    source.Set("TK-Session", "new");
    source.Set("TK-Verify", "v");
    WebHeaderCollection target;
    target.Set("tk-session", "old");
    // The target's lowercase entry stays first, and the source's same-named entry is appended
    // after it instead of replacing it.
    source.CopyTo(target);
    EXPECT_EQ((Entries{{"tk-session", "old"}, {"TK-Session", "new"}, {"TK-Verify", "v"}}),
              HeaderEntries(target));
    // The first entry of a name is the one Get finds.
    EXPECT_EQ("old", CoreStringText(target.Get("TK-Session")));
    // The source is left as it was.
    EXPECT_EQ((Entries{{"TK-Session", "new"}, {"TK-Verify", "v"}}), HeaderEntries(source));
}

TEST(WebHeaderCollectionTest, CopyToItselfDoublesEachEntryOnce)
{
    WebHeaderCollection headers;
    headers.Set("A", "1");
    headers.Set("B", "2");
    // Because the names are captured before appending, two entries become exactly four rather than
    // copying the new ones again.
    headers.CopyTo(headers);
    EXPECT_EQ((Entries{{"A", "1"}, {"B", "2"}, {"A", "1"}, {"B", "2"}}), HeaderEntries(headers));
}

TEST(WebHeaderCollectionTest, ToStringWritesEachEntryAsALine)
{
    WebHeaderCollection headers;
    EXPECT_EQ("", CoreStringText(headers.ToString()));
    headers.Set("TK-Operation", "Login");
    // An empty value still gives a line with the ": " separator, "Empty: \r\n".
    headers.Set("Empty", "");
    headers.Set("User-Agent", "Vantrel Agent");
    EXPECT_EQ("TK-Operation: Login\r\nEmpty: \r\nUser-Agent: Vantrel Agent\r\n",
              CoreStringText(headers.ToString()));
}

TEST(WebHeaderCollectionTest, ClearRemovesEveryEntryAndTheCollectionServesAgain)
{
    WebHeaderCollection headers;
    headers.Set("TK-Login", "first");
    headers.Set("TK-Challenge", "AQID");
    // Makes four entries with duplicate names, so Clear is tested on a collection that holds
    // duplicates.
    headers.CopyTo(headers);
    headers.Clear();
    EXPECT_EQ(0, headers.Count());
    EXPECT_EQ("", CoreStringText(headers.Get("TK-Login")));
    EXPECT_EQ("", CoreStringText(headers.ToString()));
    // After Clear the collection works as a fresh one: a single Set leaves one entry.
    headers.Set("TK-Login", "second");
    EXPECT_EQ((Entries{{"TK-Login", "second"}}), HeaderEntries(headers));
}
