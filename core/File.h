#ifndef CORE_FILE_H
#define CORE_FILE_H

#include <cstdint>

namespace Core {

class ByteArray;
class FileStream;
class StreamReader;
class StreamWriter;
class String;

// Whole-file helpers over narrow (ANSI) paths. Static only. Failures are results (null,
// false), never exceptions.
class File
{
public:
    File() = delete;

    // A new stream the caller owns, or null. Mind the order: the disposition comes before
    // the access here, after it in the FileStream constructor.
    static FileStream* Open(const String& path, uint32_t creationDisposition, uint32_t desiredAccess,
                            uint32_t shareMode);
    // A new reader over the existing file, owned by the caller; null on failure.
    static StreamReader* OpenText(const String& path);
    // A new writer appending to the file (created when missing), owned by the caller;
    // null on failure.
    static StreamWriter* AppendText(const String& path);
    // Appends the text's bytes (no NUL) and closes the file. False for a null text, when
    // the file cannot be opened or when not every byte was written.
    static bool AppendAllText(const String& path, const char* text);
    static bool AppendAllText(const String& path, const String& text);
    // Something matches the path (wildcards allowed; a folder counts).
    static bool Exists(const String& path);
    // data := the whole file. False when the file cannot be opened, is larger than 2 GiB
    // (data untouched) or a read fails (data emptied).
    static bool ReadAllBytes(const String& path, ByteArray& data);
    // Creates or truncates the file and writes count bytes; true only when all were written.
    static bool WriteAllBytes(const String& path, const void* bytes, uint32_t count);
    static bool WriteAllBytes(const String& path, const ByteArray& data);
    // Writes count bytes to a new "<path>.new" beside the file (one left from before is
    // removed first, see RemoveReplacement), flushes it, then puts it in the file's place:
    // ReplaceFileW over an existing file, which keeps that file's access list and attributes,
    // or MoveFileExW (written through) when there is none yet. An interrupted replace leaves
    // the old file or the new one whole, never a part. True only when all of it succeeded; on
    // a failure the file is as it was, "<path>.new" is deleted, and GetLastError() answers
    // the failing step's error. A folder in the file's place is refused (ERROR_ACCESS_DENIED),
    // nothing written.
    static bool ReplaceAllBytes(const String& path, const void* bytes, uint32_t count);
    // Removes a "<path>.new" that an interrupted ReplaceAllBytes left: a file, or a link
    // itself (never what it points to), or an empty folder. True when none is there after;
    // false, with nothing deleted, when what opens under the name is not that entry itself
    // (IsEntryAt: a link the system follows, such as a Unix one under Wine).
    static bool RemoveReplacement(const String& path);

    // Whether the open handle entry is open on the entry called name in the folder open at
    // folder itself, and not on what a link there points to: the whole path entry names
    // (GetFinalPathNameByHandleW, normalised, DOS volume) is folder's, then '\', then name,
    // ignoring case. False when a path cannot be read or name is empty or holds a separator.
    // Every delete by handle asks this first: a link that the system follows when it opens
    // it (a Unix symbolic link under Wine) gives a handle on the target, whose path differs
    // even where its last part is the same.
    static bool IsEntryOf(void* entry, void* folder, const wchar_t* name);
    // The same for the entry at path: against path's folder (its full path, opened as the
    // system names it, links in it followed) and path's last part.
    static bool IsEntryAt(void* entry, const wchar_t* path);
    // The suffix of the file that ReplaceAllBytes writes first (".new").
    static const char ReplacementSuffix[];
    static bool Delete(const String& path);
};

}  // namespace Core

#endif  // CORE_FILE_H
