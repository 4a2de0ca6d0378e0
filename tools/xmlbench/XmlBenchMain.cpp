// xmlbench: the XML reader's and writer's benchmark, a program of ours, not part of the product
// and not a test. For each size it generates a manifest-like document of that many MiB (items
// with attributes, escaped text, CDATA and comments, one long attribute value of a sixteenth of
// the size and one text run of a quarter, as an embedded package would be), then prints
// how long it takes to parse it from memory (LoadXml), to write it back (WriteTo), to save it to
// a file and to load that file again. The markup is generated in the writer's own form, so the
// text written back must equal the input: a difference is reported as a failure.
//
// Then it parses documents of one shape each, at 1, 16 and 64 MiB (or --shape-sizes), and
// prints each shape's parse time per MiB, so a cost that grows with what was read shows as
// a per-MiB time that grows with the size: many attributes on one element, deep nesting,
// long names, many entity references, many comments; and the one element with 121,822
// attributes that once kept the coordinator's start busy for minutes.
//
//   xmlbench [--sizes=1,4,16,64] [--shape-sizes=1,16,64] [--folder=PATH]
//
// The file goes to the folder (the temporary folder by default) and is deleted afterwards.

#include "core/win32/Windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/String.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlNode.h"

namespace {

const size_t MiB = 1024 * 1024;

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class Stopwatch
{
public:
    Stopwatch() { QueryPerformanceCounter(&start); }
    double Elapsed() const
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return Seconds(start, now);
    }

private:
    LARGE_INTEGER start;
};

// count letters of a base64-like text.
std::string Letters(size_t count)
{
    std::string text(count, 'A');
    for (size_t n = 0; n < count; ++n)
        text[n] = static_cast<char>('A' + (n * 7 + n / 64) % 26);
    return text;
}

// Markup of at least `size` bytes, in the form XmlNode::WriteTo writes.
std::string Generate(size_t size)
{
    std::string text;
    text.reserve(size + 4096);
    text += "<manifest version=\"1\" key=\"" + Letters(size / 16) + "\">";
    char item[512];
    bool packageWritten = false;
    for (int i = 0; text.size() < size; ++i) {
        snprintf(item, sizeof(item),
                 "<item id=\"%d\" kind=\"file\" note=\"a &amp; b\"><name>file-%d.bin</name><size>%d</size>"
                 "<text>fish &amp; chips &lt;%d&gt; cost 5 &#9; pounds</text><![CDATA[raw <data> & %d]]>"
                 "<!--item %d--><empty flag=\"on\" /></item>",
                 i, i, i * 37, i, i, i);
        text += item;
        if (!packageWritten && text.size() >= size / 2) {
            text += "<package>" + Letters(size / 4) + "</package>";
            packageWritten = true;
        }
    }
    text += "</manifest>";
    return text;
}

int CountNodes(const Core::Xml::XmlNode* root)
{
    int count = 0;
    std::vector<const Core::Xml::XmlNode*> pending = {root};
    while (!pending.empty()) {
        const Core::Xml::XmlNode* node = pending.back();
        pending.pop_back();
        ++count;
        for (const Core::Xml::XmlNode* child = node->FirstChild(); child; child = child->NextSibling())
            pending.push_back(child);
    }
    return count;
}

// One size: false when the document did not come back as it went in.
bool Measure(size_t mebibytes, const std::string& folder)
{
    Stopwatch generating;
    std::string markup = Generate(mebibytes * MiB);
    Core::String input(0, static_cast<int>(markup.size()), markup.data());
    const double generated = generating.Elapsed();
    if (input.Length() != static_cast<int>(markup.size())) {
        printf("%3u MiB: cannot hold the markup in a String\r\n", static_cast<unsigned>(mebibytes));
        return false;
    }

    Core::Xml::XmlDocument document;
    Stopwatch parsing;
    const bool loaded = document.LoadXml(input);
    const double parsed = parsing.Elapsed();

    Core::String output;
    Stopwatch writing;
    document.WriteTo(output);
    const double written = writing.Elapsed();
    const bool same = loaded && output.Length() == input.Length() &&
                      memcmp(output.CStr(), input.CStr(), static_cast<size_t>(input.Length())) == 0;
    const int nodes = CountNodes(&document);

    const std::string path = folder + "\\xmlbench-" + std::to_string(GetCurrentProcessId()) + ".xml";
    Stopwatch saving;
    const bool saved = document.Save(Core::String(path.c_str()));
    const double savedIn = saving.Elapsed();
    Core::Xml::XmlDocument again;
    Stopwatch reading;
    const bool reloaded = saved && again.Load(Core::String(path.c_str()));
    const double readIn = reading.Elapsed();
    const bool sameFile = reloaded && CountNodes(&again) == nodes;
    DeleteFileA(path.c_str());

    printf("%3u MiB (%d bytes, %d nodes): generate %.2f s, parse %.2f s, write %.2f s, save %.2f s, load "
           "file %.2f s%s\r\n",
           static_cast<unsigned>(mebibytes), input.Length(), nodes, generated, parsed, written, savedIn,
           readIn, same && sameFile ? "" : "  FAILED: the document did not come back whole");
    fflush(stdout);
    return same && sameFile;
}

// A run of count letters for names; name bytes only.
std::string Name(size_t count, char first)
{
    std::string text(count, first);
    for (size_t n = 1; n < count; ++n)
        text[n] = static_cast<char>('a' + (n * 11 + n / 26) % 26);
    return text;
}

// One element with as many attributes as fill the size, each with a value of 40 bytes.
std::string ManyAttributes(size_t size)
{
    std::string text = "<many";
    const std::string value = Letters(40);
    char name[32];
    for (unsigned i = 0; text.size() < size; ++i) {
        snprintf(name, sizeof(name), " a%u=\"", i);
        text += name;
        text += value;
        text += '"';
    }
    return text + " />";
}

// Elements nested as deep as fill the size, each with a little text before its child.
std::string DeepNesting(size_t size)
{
    const std::string open = "<level>" + Letters(49);
    const size_t levels = size / (open.size() + 8);
    std::string text;
    text.reserve(levels * (open.size() + 8));
    for (size_t i = 0; i < levels; ++i)
        text += open;
    for (size_t i = 0; i < levels; ++i)
        text += "</level>";
    return text;
}

// Empty elements with 16 KiB names and one attribute with a 16 KiB name each.
std::string LongNames(size_t size)
{
    const std::string element = "<" + Name(16384, 'e') + " " + Name(16384, 'a') + "=\"v\" />";
    std::string text = "<r>";
    while (text.size() < size)
        text += element;
    return text + "</r>";
}

// One text of entity references only, named and numeric.
std::string EntityReferences(size_t size)
{
    std::string text = "<r>";
    while (text.size() < size)
        text += "&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#9;";
    return text + "</r>";
}

// Short comments, one after another, inside one element.
std::string ManyComments(size_t size)
{
    std::string text = "<r>";
    char comment[64];
    for (unsigned i = 0; text.size() < size; ++i) {
        snprintf(comment, sizeof(comment), "<!-- comment %u > - -->", i);
        text += comment;
    }
    return text + "</r>";
}

// Seconds to parse markup, or a negative number when it did not load.
double ParseSeconds(const std::string& markup)
{
    Core::String input(0, static_cast<int>(markup.size()), markup.data());
    if (input.Length() != static_cast<int>(markup.size()))
        return -1;
    Core::Xml::XmlDocument document;
    Stopwatch parsing;
    const bool loaded = document.LoadXml(input);
    const double parsed = parsing.Elapsed();
    return loaded ? parsed : -1;
}

// Each shape at each size: seconds per MiB, and how the largest size compares with the smallest.
bool MeasureShapes(const std::vector<size_t>& sizes)
{
    static const struct
    {
        const char* name;
        std::string (*generate)(size_t size);
    } shapes[] = {
        {"attributes on one element", ManyAttributes},
        {"deep nesting", DeepNesting},
        {"long names", LongNames},
        {"entity references", EntityReferences},
        {"comments", ManyComments},
    };
    bool loaded = true;
    printf("Parse time per MiB, by shape\r\n");
    for (const auto& shape : shapes) {
        printf("%-26s", shape.name);
        double first = 0;
        double last = 0;
        for (size_t mebibytes : sizes) {
            const std::string markup = shape.generate(mebibytes * MiB);
            const double seconds = ParseSeconds(markup);
            if (seconds < 0) {
                printf("  %3u MiB: FAILED to load", static_cast<unsigned>(mebibytes));
                loaded = false;
                continue;
            }
            const double perMiB = seconds / (static_cast<double>(markup.size()) / MiB);
            if (first == 0)
                first = perMiB;
            last = perMiB;
            printf("  %3u MiB: %.3f s/MiB", static_cast<unsigned>(mebibytes), perMiB);
            fflush(stdout);
        }
        if (first > 0 && sizes.size() > 1)
            printf("  (largest/smallest: %.2fx)", last / first);
        printf("\r\n");
        fflush(stdout);
    }

    // The audit's defaults answer: under 1 MiB, one element, 121,822 attributes.
    const unsigned auditCount = 121822;
    std::string audit = "<Configuration";
    char attribute[32];
    for (unsigned i = 0; i < auditCount; ++i) {
        snprintf(attribute, sizeof(attribute), " a%u=\"\"", i);
        audit += attribute;
    }
    audit += "/>";
    const double seconds = ParseSeconds(audit);
    if (seconds < 0)
        loaded = false;
    printf("%u attributes on one element (%u bytes): parse %.3f s%s\r\n", auditCount,
           static_cast<unsigned>(audit.size()), seconds, seconds < 0 ? "  FAILED to load" : "");
    fflush(stdout);
    return loaded;
}

// "1,16,64" into sizes; false for a bad list.
bool ParseSizes(const char* list, std::vector<size_t>& sizes)
{
    sizes.clear();
    for (const char* p = list; *p;) {
        char* end = nullptr;
        unsigned long size = strtoul(p, &end, 10);
        if (end == p || size == 0 || size > 1024)
            return false;
        sizes.push_back(size);
        p = *end == ',' ? end + 1 : end;
    }
    return !sizes.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<size_t> sizes = {1, 4, 16, 64};
    std::vector<size_t> shapeSizes = {1, 16, 64};
    char temporary[MAX_PATH + 1] = "";
    GetTempPathA(sizeof(temporary), temporary);
    std::string folder = temporary;
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--sizes=", 8) == 0) {
            if (!ParseSizes(argv[i] + 8, sizes)) {
                printf("bad size list: %s\r\n", argv[i] + 8);
                return 2;
            }
        } else if (strncmp(argv[i], "--shape-sizes=", 14) == 0) {
            if (!ParseSizes(argv[i] + 14, shapeSizes)) {
                printf("bad size list: %s\r\n", argv[i] + 14);
                return 2;
            }
        } else if (strncmp(argv[i], "--folder=", 9) == 0) {
            folder = argv[i] + 9;
        } else {
            printf("usage: xmlbench [--sizes=1,4,16,64] [--shape-sizes=1,16,64] [--folder=PATH]\r\n");
            return 2;
        }
    }
    printf("XML reader and writer, sizes in MiB; times in seconds\r\n");
    bool whole = true;
    for (size_t size : sizes)
        whole = Measure(size, folder) && whole;
    whole = MeasureShapes(shapeSizes) && whole;
    return whole ? 0 : 1;
}
