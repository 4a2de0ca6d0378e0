/*
 * Tests for WebProxy. A table test checks GetBypassList for each mix of the local flag and a
 * bypass list split at blanks, including an empty entry. A second test checks that a new proxy
 * keeps its address and flag and starts with an empty bypass list.
 */
#include "core/net/WebProxy.h"

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"

using Core::Net::WebProxy;
using Testing::CoreStringText;

TEST(WebProxyTest, BypassTextFollowsTheFlagAndTheList)
{
    struct Row
    {
        const char* label;
        bool bypassOnLocal;
        const char* list;  // split at blanks as the proxy's users do; null: no list
        const char* expected;
    };
    const Row rows[] = {
        {"local flag only", true, nullptr, "<local> "},
        {"list only", false, "intranet.example 10.*", "intranet.example 10.* "},
        {"both", true, "a.example b.example", "<local> a.example b.example "},
        {"neither", false, nullptr, ""},
        {"empty entry kept", false, "a  b", "a  b "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The address plays no part in the bypass text, so every row uses the same one.
        WebProxy proxy("proxy.example:3128", row.bypassOnLocal);
        if (row.list != nullptr)
            Core::String(row.list).Split(' ', proxy.BypassList());
        EXPECT_EQ(row.expected, CoreStringText(proxy.GetBypassList()));
    }
}

TEST(WebProxyTest, KeepsItsAddressAndFlag)
{
    WebProxy proxy("127.0.0.1:8080", true);
    EXPECT_EQ("127.0.0.1:8080", CoreStringText(proxy.Address()));
    EXPECT_TRUE(proxy.BypassOnLocal());
    EXPECT_EQ(0, proxy.BypassList().Count());
}
