/*
 * Runs XmlReader over in-memory streams, a scratch file and a stream that cannot seek, and
 * compares what it reports with expected lists. NodeText flattens the current node, and an
 * element's attribute walk, into one string. ReadAll collects one such string per successful Read
 * and ends with the final ReadState as a number, so a single vector comparison checks both the
 * node sequence and how parsing stopped. Table tests name each row with SCOPED_TRACE so a failing
 * case is identified. ResolveEntity and DecodeText are checked on a reader built from a null
 * stream.
 */
#include "core/xml/XmlReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/MemoryStream.h"
#include "core/Stream.h"
#include "testing/CoreStringText.h"
#include "testing/ScratchFolder.h"
#include "testing/XmlTreeText.h"

using Core::String;
using Core::Xml::ReadState;
using Core::Xml::XmlNodeType;
using Core::Xml::XmlReader;
using Testing::CoreStringText;
using Testing::XmlVisibleText;

namespace {

// Markup as a String with its exact bytes (NULs and high bytes included).
String Bytes(const char* text, size_t length)
{
    // The length is passed explicitly rather than found by a NUL, so markup with embedded zero or
    // high bytes reaches the reader unchanged.
    return String(0, static_cast<int>(length), text);
}

String Bytes(const char* text)
{
    // Convenience form for ordinary C strings; strlen stops at the first NUL, so markup holding
    // one needs the two-argument form.
    return Bytes(text, std::strlen(text));
}

// "type:name=value" of the current node, "/" appended for an empty element, and the
// attributes of an element as " name=value".
std::string NodeText(XmlReader& reader)
{
    // NodeType is printed as its number, so the tables spell kinds as numbers: "8:a=" is an
    // element named a, "9:a=" its end tag, "15:=t" a text node. XmlVisibleText shows control bytes
    // visibly, as in "\\t" or "\\x0C".
    std::string text = std::to_string(static_cast<uint32_t>(reader.NodeType())) + ":" +
                       XmlVisibleText(reader.Name()) + "=" + XmlVisibleText(reader.Value());
    // A self-closing tag gets "/", so "8:a=/" means <a/> with no attributes.
    if (reader.IsEmptyElement())
        text += "/";
    // The walk sets NodeType to Attribute and replaces Name and Value, which is why the node's own
    // fields are put into text before it starts.
    if (reader.NodeType() == XmlNodeType::Element) {
        // MoveToFirstAttribute restarts the walk and MoveToNextAttribute answers false after the
        // last, so each attribute is visited once in document order.
        for (bool more = reader.MoveToFirstAttribute(); more; more = reader.MoveToNextAttribute())
            text += " " + XmlVisibleText(reader.Name()) + "=" + XmlVisibleText(reader.Value());
    }
    return text;
}

// Every node the reader reports, then its final state.
std::vector<std::string> ReadAll(XmlReader& reader)
{
    std::vector<std::string> nodes;
    // The guard stops after 1000 nodes, so a reader that never stops answering true fails the test
    // instead of hanging.
    for (int guard = 0; guard < 1000 && reader.Read(); ++guard)
        nodes.push_back(NodeText(reader));
    // The state is appended as a number: successful inputs end in "state 1" and malformed ones in
    // "state 2", matching the EndOfFile and Error checks in the tests below.
    nodes.push_back("state " + std::to_string(static_cast<int>(reader.State())));
    return nodes;
}

std::vector<std::string> ReadAll(const String& markup)
{
    // The reader does not own the stream; it is declared after it, so it is destroyed first.
    Core::MemoryStream stream(markup.data, markup.Length());
    XmlReader reader(&stream);
    return ReadAll(reader);
}

// A stream over a text that reads but never seeks, as a network stream would.
class ForwardOnlyStream : public Core::Stream
{
public:
    explicit ForwardOnlyStream(const std::string& text) : text(text), position(0) {}
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return false; }
    bool CanSeek() const override { return false; }
    bool Close() override { return true; }
    bool Flush() override { return true; }
    int32_t Length() const override { return static_cast<int32_t>(text.size()); }
    int32_t Position() const override { return position; }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* buffer, int32_t count) override
    {
        // Copies at most what remains, so a read at the end returns 0 instead of running past the
        // text.
        int32_t n = std::min<int32_t>(count, static_cast<int32_t>(text.size()) - position);
        std::memcpy(buffer, text.data() + position, n);
        position += n;
        return n;
    }
    bool ReadByte(uint8_t& value) override
    {
        // The end of the text is reported by answering false, with value left untouched.
        if (position >= static_cast<int32_t>(text.size()))
            return false;
        value = static_cast<uint8_t>(text[position++]);
        return true;
    }
    // Every seek fails, so the reader cannot give back its look-ahead bytes.
    bool Seek(int32_t, int32_t) override { return false; }
    bool SetLength(int32_t) override { return false; }

private:
    std::string text;
    int32_t position;
};

}  // namespace

TEST(XmlReaderTest, ReportsEachKindOfNode)
{
    struct Row
    {
        const char* label;
        const char* markup;
        std::vector<std::string> nodes;
    };
    // Each row lists the nodes in order, then the final state; a row holding only a state means
    // the first Read already failed. "fault is final" shows the unquoted value stops the reader
    // before the well-formed <b/> is reported, and "short look-ahead at the end" shows <a/>
    // reported before the cut-off "<b" gives Error.
    static const Row rows[] = {
        {"empty input", "", {"state 1"}},
        {"declaration",
         "<?xml version=\"1.0\" encoding='utf-8'?>",
         {"4:xml=version=\"1.0\" encoding='utf-8'", "state 1"}},
        {"stylesheet is a declaration",
         "<?xml-stylesheet href='a'?>",
         {"4:xml-stylesheet=href='a'", "state 1"}},
        {"declaration in capitals", "<?XML v?>", {"4:XML=v", "state 1"}},
        {"document type", "<!DOCTYPE html><a/>", {"7:=", "8:a=/", "state 1"}},
        {"processing instruction", "<?job run?>", {"13:job=run", "state 1"}},
        {"instruction: a tab does not end the target", "<?a\tb c?>", {"13:a\\tb=c", "state 1"}},
        {"instruction: quotes protect '?>'", "<?p a=\"?>\"?>", {"13:p=a=\"?>\"", "state 1"}},
        {"instruction: a quote before the blank goes to the value", "<?p'x y'?>", {"13:p='x y'", "state 1"}},
        {"instruction cut short", "<?p x", {"state 2"}},
        {"instruction: '?' then another byte", "<?p x?x>", {"state 2"}},
        {"instruction: '?' at the end", "<?p x?", {"state 2"}},
        {"comment", "<!-- a -- b -->", {"3:= a -- b ", "state 1"}},
        {"comment cut short", "<!--abc", {"state 2"}},
        {"comment cut inside its end", "<!--abc--", {"state 2"}},
        {"CDATA", "<![CDATA[a<b>]]>", {"2:=a<b>", "state 1"}},
        {"CDATA in capitals", "<![cdata[x]]>", {"2:=x", "state 1"}},
        {"CDATA cut short", "<![CDATA[ab", {"state 2"}},
        {"CDATA cut inside its end", "<![CDATA[ab]]", {"state 2"}},
        {"document type cut short", "<!DOCTYPE html", {"state 2"}},
        {"element with attributes", "<a x='1' y=\"2\">", {"8:a= x=1 y=2", "state 1"}},
        {"repeated attribute kept twice by the reader", "<a b='1' b='2'/>", {"8:a=/ b=1 b=2", "state 1"}},
        {"end tag", "</Name>", {"9:Name=", "state 1"}},
        {"end tag without a name", "</>", {"9:=", "state 1"}},
        {"text", "a b", {"15:=a b", "state 1"}},
        {"text then element", "ab<c/>", {"15:=ab", "8:c=/", "state 1"}},
        {"whitespace", " \t\r\n<a/>", {"16:= \\t\\r\\n", "8:a=/", "state 1"}},
        {"whitespace with a form feed is text", " \f ", {"15:= \\x0C ", "state 1"}},
        {"mark then text", "\xEF\xBB\xBFx<a/>", {"15:=x", "8:a=/", "state 1"}},
        {"mark only", "\xEF\xBB\xBF", {"state 1"}},
        {"FF EF only", "\xFF\xEF", {"state 1"}},
        {"two bytes", "ab", {"15:=ab", "state 1"}},
        {"short look-ahead at the end", "<a/><b", {"8:a=/", "state 2"}},
        {"fault is final", "<a x=1><b/>", {"state 2"}},
        {"nested sequence", "<a><b>t</b></a>", {"8:a=", "8:b=", "15:=t", "9:b=", "9:a=", "state 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A row whose first Read fails still contributes its state string, so no row compares an
        // empty vector.
        EXPECT_EQ(row.nodes, ReadAll(Bytes(row.markup)));
    }
}

TEST(XmlReaderTest, StartsInitialAndStopsForGood)
{
    String markup("<a/>");
    Core::MemoryStream stream(markup.data, markup.Length());
    XmlReader reader(&stream);
    EXPECT_TRUE(reader.HasSource());
    // Before any Read the reader is Initial with node type None; one Read of <a/> moves it to
    // Reading, the next reaches EndOfFile, and later calls keep answering false without changing
    // that state.
    EXPECT_EQ(ReadState::Initial, reader.State());
    EXPECT_EQ(XmlNodeType::None, reader.NodeType());
    EXPECT_FALSE(reader.IsEmptyElement());
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(ReadState::Reading, reader.State());
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(ReadState::EndOfFile, reader.State());
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(ReadState::EndOfFile, reader.State());
}

TEST(XmlReaderTest, ErrorIsFinal)
{
    String markup("<a x=1><b/>");
    Core::MemoryStream stream(markup.data, markup.Length());
    XmlReader reader(&stream);
    // The unquoted value 1 makes the first tag malformed, so not even <a> is reported and <b/> is
    // never reached.
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(ReadState::Error, reader.State());
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(ReadState::Error, reader.State());
}

TEST(XmlReaderTest, ReaderWithoutASourceReadsNothing)
{
    Testing::ScratchFolder folder("XmlReaderTest.WithoutASource");
    XmlReader missing(String(folder.Child("missing.xml").c_str()));
    EXPECT_FALSE(missing.HasSource());
    // Without a source Read answers false but leaves the state at Initial rather than EndOfFile or
    // Error.
    EXPECT_FALSE(missing.Read());
    EXPECT_EQ(ReadState::Initial, missing.State());

    // The cast makes plain which constructor the null argument goes to.
    XmlReader null(static_cast<Core::Stream*>(nullptr));
    EXPECT_FALSE(null.HasSource());
    EXPECT_FALSE(null.Read());
    EXPECT_EQ(ReadState::Initial, null.State());
}

TEST(XmlReaderTest, ReadsAFileByPath)
{
    Testing::ScratchFolder folder("XmlReaderTest.ReadsAFile");
    std::string path = folder.Child("in.xml");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    // The file opens with a byte-order mark; the expected list has no node for it, so the reader
    // must skip it.
    std::fputs("\xEF\xBB\xBF<a k='v'>t</a>", file);
    std::fclose(file);
    std::vector<std::string> expected = {"8:a= k=v", "15:=t", "9:a=", "state 1"};
    {
        // The inner scope destroys the reader before std::remove, so a successful removal shows
        // the reader released its file.
        XmlReader reader(String(path.c_str()));
        ASSERT_TRUE(reader.HasSource());
        EXPECT_EQ(expected, ReadAll(reader));
    }
    // The reader closed its file.
    EXPECT_EQ(0, std::remove(path.c_str()));
}

TEST(XmlReaderTest, StreamIsReadFromTheStart)
{
    Core::MemoryStream stream;
    // Writing leaves the stream's position at its end; reading <a> shows the reader starts from
    // position 0 itself. Only one Read is made, so the cut-off "</" is never reached.
    ASSERT_EQ(6, stream.Write("<a>t</", 6));
    XmlReader reader(&stream);
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ("8:a=", NodeText(reader));
}

TEST(XmlReaderTest, StreamThatCannotSeekBackIsAnError)
{
    // The look-ahead of "<a/>" must be given back; a stream that refuses cannot be parsed.
    ForwardOnlyStream stream("<a/>");
    XmlReader reader(&stream);
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(ReadState::Error, reader.State());
}

TEST(XmlReaderTest, AttributeWalk)
{
    String markup("<a x='1' y='2' z='3'/><b/>");
    Core::MemoryStream stream(markup.data, markup.Length());
    XmlReader reader(&stream);
    // Before any Read there is no element and no walk, so moving to the next attribute answers
    // false.
    EXPECT_FALSE(reader.MoveToNextAttribute());
    ASSERT_TRUE(reader.Read());
    EXPECT_TRUE(reader.IsEmptyElement());
    EXPECT_FALSE(reader.MoveToNextAttribute());  // no walk under way yet

    ASSERT_TRUE(reader.MoveToFirstAttribute());
    EXPECT_EQ(XmlNodeType::Attribute, reader.NodeType());
    EXPECT_EQ("x", CoreStringText(reader.Name()));
    ASSERT_TRUE(reader.MoveToNextAttribute());
    EXPECT_EQ("y", CoreStringText(reader.Name()));
    // A new walk starts over.
    ASSERT_TRUE(reader.MoveToFirstAttribute());
    EXPECT_EQ("x", CoreStringText(reader.Name()));
    ASSERT_TRUE(reader.MoveToNextAttribute());
    ASSERT_TRUE(reader.MoveToNextAttribute());
    EXPECT_EQ("z", CoreStringText(reader.Name()));
    EXPECT_EQ("3", CoreStringText(reader.Value()));
    // Past the last: false, the last attribute stays, and the walk is over.
    EXPECT_FALSE(reader.MoveToNextAttribute());
    EXPECT_EQ("z", CoreStringText(reader.Name()));
    EXPECT_EQ("3", CoreStringText(reader.Value()));
    EXPECT_FALSE(reader.MoveToNextAttribute());
    // The walk changes NodeType but IsEmptyElement still describes the element's tag.
    EXPECT_TRUE(reader.IsEmptyElement());

    // The next node has no attributes.
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ("b", CoreStringText(reader.Name()));
    // The attributes of <a> are gone after Read, so neither a new walk nor a continued one finds
    // anything on <b/>.
    EXPECT_FALSE(reader.MoveToFirstAttribute());
    EXPECT_FALSE(reader.MoveToNextAttribute());
}

TEST(XmlReaderTest, ResolveEntityTable)
{
    struct Row
    {
        const char* name;
        bool result;
        const char* appended;  // visible text
    };
    // Names match whole and ignore case, so "am" and "ampx" fail. Numeric forms answer true even
    // when they append nothing: "#256" and "#-1" are out of range, "#6a" is not decimal, "#x4142"
    // keeps only the first two hex digits 41, and "#x4Z" appends nothing.
    static const Row rows[] = {
        {"amp", true, "&"},         {"LT", true, "<"},         {"gt", true, ">"},
        {"Apos", true, "'"},        {"quot", true, "\""},      {"nbsp", false, ""},
        {"am", false, ""},          {"ampx", false, ""},       {"#65", true, "A"},
        {"#255", true, "\\xFF"},    {"#256", true, ""},        {"#0", true, "\\x00"},
        {"#-1", true, ""},          {"#-0", true, "\\x00"},    {"#", true, ""},
        {"#6a", true, ""},          {"#2147483647", true, ""}, {"#-2147483648", true, ""},
        {"#99999999999", true, ""}, {"#x41", true, "A"},       {"#X41", true, "A"},
        {"#x4", true, "\\x04"},     {"#x4142", true, "A"},     {"#xff", true, "\\xFF"},
        {"#x", true, ""},           {"#xZZ", true, ""},        {"#x4Z", true, ""},
        {"#xZ4", true, ""},         {"x41", false, ""},
    };
    // The table needs no input, so the reader is built from a null stream.
    XmlReader reader(static_cast<Core::Stream*>(nullptr));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        String out;
        EXPECT_EQ(row.result, reader.ResolveEntity(row.name, out));
        EXPECT_EQ(row.appended, XmlVisibleText(out));
    }
}

TEST(XmlReaderTest, DecodeTextTable)
{
    struct Row
    {
        const char* raw;
        bool result;
        const char* decoded;
    };
    // A name runs to ';' or the end of raw, so "&#65" and "&amp" still resolve. "a & b" fails on
    // the name " b" after appending "a ", and "x&foo;y" keeps "x": output up to a refused
    // reference stays. "&#300;z" keeps the z because an unusable number is accepted.
    static const Row rows[] = {
        {"plain", true, "plain"}, {"a&amp;b", true, "a&b"}, {"&lt;&gt;", true, "<>"}, {"a&;b", true, "ab"},
        {"a&", true, "a"},        {"&#65", true, "A"},      {"&amp", true, "&"},      {"x&foo;y", false, "x"},
        {"a & b", false, "a "},   {"&#300;z", true, "z"},
    };
    XmlReader reader(static_cast<Core::Stream*>(nullptr));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        // out starts with "pre:" to show DecodeText appends rather than replaces.
        String out("pre:");
        EXPECT_EQ(row.result, reader.DecodeText(row.raw, out));
        EXPECT_EQ(std::string("pre:") + row.decoded, XmlVisibleText(out));
    }
}

// The scanners hand their bytes over in pieces of a kilobyte: texts that end, or hold a
// reference, a terminator or "--", just before, at and just after a piece's end keep every byte.
TEST(XmlReaderTest, LongValuesKeepEveryByteAcrossTheirPieces)
{
    struct Row
    {
        const char* label;
        XmlNodeType type;
        const char* before;  // markup before the filler
        const char* after;   // markup after it
        const char* tail;    // what the value holds after the filler
    };
    // The tails put near-terminators right after the filler: in "CDATA with brackets" the first
    // "]]" followed by x and the lone "]" must stay in the value, and in "comment with a bracket"
    // a ">" not preceded by "--" must be kept as data.
    static const Row rows[] = {
        {"text with a reference", XmlNodeType::Text, "<a>", "&amp;end</a>", "&end"},
        {"text", XmlNodeType::Text, "<a>", "</a>", ""},
        {"attribute with a reference", XmlNodeType::Element, "<a v=\"", "&lt;z\" />", "<z"},
        {"CDATA with brackets", XmlNodeType::CDataSection, "<a><![CDATA[", "]]x]]]></a>", "]]x]"},
        {"CDATA", XmlNodeType::CDataSection, "<a><![CDATA[", "]]></a>", ""},
        {"comment with a bracket", XmlNodeType::Comment, "<!--", ">y-->", ">y"},
        {"comment", XmlNodeType::Comment, "<!--", "-->", ""},
        {"instruction", XmlNodeType::ProcessingInstruction, "<?job ", " 'q'?>", " 'q'"},
    };
    // Sizes around 1024 and 2048, together with the few bytes of markup before the filler, place
    // the value's end and its tail just before, on and just after one and two piece boundaries.
    const int sizes[] = {1, 1021, 1022, 1023, 1024, 1025, 2047, 2048, 2049, 5000};
    for (const Row& row : rows) {
        for (int size : sizes) {
            SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(size) + " bytes");
            std::string filler;
            for (int i = 0; i < size; ++i)
                filler += static_cast<char>('a' + i % 26);
            std::string markup = row.before + filler + row.after;
            Core::MemoryStream stream(&markup[0], static_cast<int32_t>(markup.size()));
            XmlReader reader(&stream);
            bool found = false;
            // Reads until the first node of the row's type; the guard of 10 stops a run that never
            // finds one.
            for (int guard = 0; guard < 10 && !found && reader.Read(); ++guard)
                found = reader.NodeType() == row.type;
            ASSERT_TRUE(found) << "state " << static_cast<int>(reader.State());
            std::string value = CoreStringText(reader.Value());
            // For an element the value under test is its first attribute's, reached through the
            // walk.
            if (row.type == XmlNodeType::Element) {
                ASSERT_TRUE(reader.MoveToFirstAttribute());
                value = CoreStringText(reader.Value());
            }
            EXPECT_EQ(filler + row.tail, value);
        }
    }
}
