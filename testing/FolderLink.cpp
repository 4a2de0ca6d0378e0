#include "testing/FolderLink.h"

#include "core/win32/Windows.h"

#include "testing/UnixCommand.h"

namespace Testing {

namespace {

bool IsLink(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A Unix symbolic link at link to target, made by /bin/ln; made() tells when it is there.
template <typename Made> bool MakeUnixLink(const std::string& link, const std::string& target, Made made)
{
    const std::string unixTarget = UnixName(target);
    const size_t slash = link.find_last_of('\\');
    const std::string unixParent = slash == std::string::npos ? "" : UnixName(link.substr(0, slash));
    if (unixTarget.empty() || unixParent.empty())
        return false;
    const std::string command =
        "/bin/ln -s \"" + unixTarget + "\" \"" + unixParent + "/" + link.substr(slash + 1) + "\"";
    RunUnixCommand("Z:\\bin\\ln", command, 30000);
    // Wine may report a Unix program ended before it has: look again for at most 5 s.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool there = made();
    for (int i = 0; i < 250 && !there && never != nullptr; ++i) {
        WaitForSingleObject(never, 20);
        there = made();
    }
    if (never != nullptr)
        CloseHandle(never);
    return there;
}

}  // namespace

bool MakeFolderLink(const std::string& link, const std::string& target)
{
    // Wine 8 answers TRUE here without making anything, so the result is checked.
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && IsLink(link))
        return true;
    return MakeUnixLink(link, target, [&link]() { return IsLink(link); });
}

bool MakeFileLink(const std::string& link, const std::string& target)
{
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(), 0) && IsLink(link))
        return true;
    // The entry is looked for in its folder's list: Wine finds a dangling link by no name.
    const size_t slash = link.find_last_of('\\');
    if (slash == std::string::npos)
        return false;
    const std::string parent = link.substr(0, slash);
    const std::string name = link.substr(slash + 1);
    return MakeUnixLink(link, target, [&parent, &name]() {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((parent + "\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return false;
        bool listed = false;
        do {
            listed = listed || _stricmp(found.cFileName, name.c_str()) == 0;
        } while (!listed && FindNextFileA(find, &found));
        FindClose(find);
        return listed;
    });
}

}  // namespace Testing
