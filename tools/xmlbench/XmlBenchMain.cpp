// xmlbench: the XML reader's and writer's benchmark, a program of ours, not part of the product
// and not a test. For each size it generates a manifest-like document of that many MiB (items
// with attributes, escaped text, CDATA and comments, one long attribute value of a sixteenth of
// the size and one text run of a quarter, as an embedded package would be), then prints
// how long it takes to parse it from memory (LoadXml), to write it back (WriteTo), to save it to
// a file and to load that file again. The markup is generated in the writer's own form, so the
// text written back must equal the input: a difference is reported as a failure.
//
//   xmlbench [--sizes=1,4,16,64] [--folder=PATH]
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

}  // namespace

int main(int argc, char** argv)
{
    std::vector<size_t> sizes = {1, 4, 16, 64};
    char temporary[MAX_PATH + 1] = "";
    GetTempPathA(sizeof(temporary), temporary);
    std::string folder = temporary;
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            for (const char* p = argv[i] + 8; *p;) {
                char* end = nullptr;
                unsigned long size = strtoul(p, &end, 10);
                if (end == p || size == 0 || size > 1024) {
                    printf("bad size list: %s\r\n", argv[i] + 8);
                    return 2;
                }
                sizes.push_back(size);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (strncmp(argv[i], "--folder=", 9) == 0) {
            folder = argv[i] + 9;
        } else {
            printf("usage: xmlbench [--sizes=1,4,16,64] [--folder=PATH]\r\n");
            return 2;
        }
    }
    printf("XML reader and writer, sizes in MiB; times in seconds\r\n");
    bool whole = true;
    for (size_t size : sizes)
        whole = Measure(size, folder) && whole;
    return whole ? 0 : 1;
}
