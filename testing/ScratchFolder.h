#ifndef TESTING_SCRATCHFOLDER_H
#define TESTING_SCRATCHFOLDER_H

#include <string>

namespace Testing {

// A fresh folder of one test under the system's temporary folder, named after the test
// and the process id; it and everything in it is removed when the object goes away
// (read-only files included; links are removed, never followed).
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& testName);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, without a trailing backslash.
    const std::string& Path() const { return path; }
    // Path() + "\\" + name.
    std::string Child(const std::string& name) const;

    // Removes a folder tree the way the destructor does; answers whether it is gone.
    static bool RemoveTree(const std::string& folder);

private:
    std::string path;
};

}  // namespace Testing

#endif  // TESTING_SCRATCHFOLDER_H
