#ifndef TESTING_FOLDERLINK_H
#define TESTING_FOLDERLINK_H

#include <string>

namespace Testing {

// Makes link a link to the folder target, as a user who plants one would: a directory symbolic
// link where the system makes one, else (under Wine, which makes neither links nor junctions)
// a Unix symbolic link, which Wine shows as a reparse point. False when neither can be made;
// the caller then skips.
bool MakeFolderLink(const std::string& link, const std::string& target);

}  // namespace Testing

#endif  // TESTING_FOLDERLINK_H
