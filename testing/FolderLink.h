#ifndef TESTING_FOLDERLINK_H
#define TESTING_FOLDERLINK_H

#include <string>

namespace Testing {

// Makes link a link to the folder target, as a user who plants one would: a directory symbolic
// link where the system makes one, else (under Wine, which makes neither links nor junctions)
// a Unix symbolic link, which Wine shows as a reparse point. False when neither can be made;
// the caller then skips.
bool MakeFolderLink(const std::string& link, const std::string& target);

// Makes link a link to the file target (which need not exist), the same way: a file symbolic
// link where the system makes one, else a Unix symbolic link, which Wine follows without
// showing it as a link at all. False when neither can be made.
bool MakeFileLink(const std::string& link, const std::string& target);

}  // namespace Testing

#endif  // TESTING_FOLDERLINK_H
