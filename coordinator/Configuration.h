#ifndef COORDINATOR_CONFIGURATION_H
#define COORDINATOR_CONFIGURATION_H

#include <cstdint>
#include <memory>

#include <botan/symkey.h>

#include "coordinator/SettingsKey.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "core/win32/Windows.h"
#include "core/xml/XmlDocument.h"

namespace Core {
template <typename T> class Collection;
class Uri;
}  // namespace Core

namespace Tollbeck {
namespace Service {

class ServiceLog;

// The coordinator's server list: groups of servers of the maker's web service, one group
// preferred, kept in an XML file that is stored plain or encrypted (AES-128-CBC, then
// Base64 on one line). A file that is missing or damaged (it does not load in either form,
// or holds no "Configuration" root) is replaced by defaults downloaded from
// "http://<defaults host>/defaults/config.xml" and stored encrypted; a damaged file is
// kept beside it first, as "<file>.bak", or when that exists as
// "<file>.<yyyyMMddTHHmmss>.bak" (with "-2", "-3" ... before ".bak" if that exists too),
// unless it is byte for byte the newest backup already there. A damaged file that cannot be
// kept (a folder in its place, say) is logged as an error, and the defaults are used and
// saved all the same. Saves write the whole new file beside the old one and move it into
// place; a save that fails is logged as a warning.
//
// Schema: Configuration / ServerGroups (@preferred) / Group (@id) / Server (@id, text: URL).
// Element names are exact; ids compare ignoring case.
//
// Every operation takes the store's lock (re-entrant), the download included, so lookups
// wait for it. Results are int32: non-zero is success. Nothing throws.
class Configuration : private Core::Mutex
{
public:
    static const char FileName[];      // "Vantrel.Config"
    static const char BackupSuffix[];  // ".bak"
    static const char DefaultsPath[];  // "/defaults/config.xml"
    // Until the maker's host is known: a name that never resolves.
    static const char BuiltInDefaultsHost[];
    // REG_SZ host[:port] in the settings key, in place of the built-in host.
    static const char DefaultsServerValue[];
    // Milliseconds for the whole defaults download; one that runs out is a failed download.
    static constexpr int32_t DownloadTimeout = 20000;
    // Longer defaults are a failed download: reading stops past this many bytes.
    static constexpr int32_t MaxDefaultsLength = 1024 * 1024;

    // Reads nothing yet. log is not owned, may be null, and receives the download failure
    // and failed save lines; settings names the key that holds "DefaultsServer".
    // cancelEvent is not owned, may be null, and stays open while the store lives: once it
    // is signalled a defaults download ends at once, as a failed one.
    Configuration(const Core::String& path, ServiceLog* log, const SettingsKey& settings = SettingsKey(),
                  HANDLE cancelEvent = nullptr);
    ~Configuration() override;
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Removes a "<file>.new" that an interrupted save left, then loads the file, plain or
    // else encrypted; when neither gives a document whose root is "Configuration", prints
    // "failed to read data!!\r\n" (for an existing file) and downloads the defaults.
    int32_t Load();
    // Downloads url (DownloadTimeout for all of it) and, when it holds a document whose root
    // is "Configuration", keeps it and saves it encrypted (after keeping an existing file as
    // a backup; one that cannot be kept goes to the service error log as "Cannot keep a
    // backup of the damaged configuration '<path>'.\r\n<system text> (<error>)"). A transport
    // failure, a time-out, a cancel, an answer longer than MaxDefaultsLength, and an answer
    // that is no whole configuration go to the service error log as
    // "Failed to download '<url>'.\r\n<why>". 0 when nothing was taken or saved (the defaults
    // taken are used all the same).
    int32_t DownloadDefaults(const Core::String& url);
    // Writes the document in its form, replacing the file as a whole; 0, writing nothing,
    // for a document without nodes or a failed write (the file is then as it was). A failed
    // write goes to the service log as a warning:
    // "Cannot save the configuration '<path>'.\r\n<system text> (<error>)".
    int32_t Save();

    // Appends the ids of the groups (the first "Group" and every element after it); always 1.
    int32_t GetGroupIds(Core::Collection<Core::String>& ids);
    // The preferred group's id; an absent or unknown "preferred" makes the first group the
    // preferred one (in memory only). 0 without groups.
    int32_t GetPreferredGroup(Core::String& id);
    // Sets "preferred" to id, as spelled, when a group has that id; in memory only.
    int32_t SetPreferredGroup(const Core::String& id);
    // The URL of the first server named serverId in the preferred group, as a new Uri.
    // Prints "Configuration::ReadUrl: <serverId>\r\n". 0, uri untouched, when there is none
    // or its text is no URL.
    int32_t ReadUrl(const Core::String& serverId, std::unique_ptr<Core::Uri>& uri);

    // The form Save writes: set by Load and by the download.
    bool IsEncrypted() const { return encrypted != 0; }
    // "http://<DefaultsServer, else the built-in host>/defaults/config.xml".
    Core::String DefaultsUrl() const;

private:
    // The plain markup of the encrypted file form; throws what the crypto library throws.
    bool LoadEncrypted(const uint8_t* bytes, size_t count);
    void LogDownloadFailure(const Core::String& url, const Core::String& message);
    // A copy of the file under the first free backup name; false, with the last copy's
    // error, when none could be made.
    bool KeepBackup(DWORD& error) const;
    // The backup KeepBackup made last: the latest stamped one, else "<file>.bak"; empty when
    // there is none.
    Core::String NewestBackup() const;
    // The file's bytes are those of the newest backup.
    bool IsLikeNewestBackup() const;
    void LogSaveFailure(uint32_t error);
    // "<what> '<path>'.\r\n<system text> (<error>)" as an entry of eventType in the service log.
    void LogFileFailure(uint16_t eventType, const char* what, uint32_t error);
    static bool IsConfiguration(const Core::Xml::XmlDocument& candidate);
    static constexpr int32_t MaxBackupsPerSecond = 100;
    Core::Xml::XmlElement* ServerGroups() const;
    // id names a group (ignoring case); the lock is held by the caller.
    bool IsGroupId(const Core::String& id);

    ServiceLog* log;  // not owned: outlives the store
    Core::String path;
    SettingsKey settings;
    Core::Xml::XmlDocument document;
    Botan::SymmetricKey key;
    Botan::InitializationVector iv;
    int32_t encrypted;
    HANDLE cancelEvent;  // not owned, may be null
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_CONFIGURATION_H
