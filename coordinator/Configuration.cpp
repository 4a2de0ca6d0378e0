#include "coordinator/Configuration.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <botan/b64_filt.h>
#include <botan/filters.h>
#include <botan/pipe.h>

#include "coordinator/Base64Text.h"
#include "coordinator/ServiceLog.h"
#include "core/Array.h"
#include "core/ByteArray.h"
#include "core/Collection.h"
#include "core/Exception.h"
#include "core/File.h"
#include "core/MemoryStream.h"
#include "core/MutexLock.h"
#include "core/Path.h"
#include "core/UnicodeString.h"
#include "core/Uri.h"
#include "core/Win32Exception.h"
#include "core/net/WebClient.h"
#include "core/win32/RegistryKey.h"
#include "core/win32/ScopedFindHandle.h"
#include "core/xml/XmlCharacterData.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlNodeType.h"

namespace Tollbeck {
namespace Service {

namespace {

const char CipherName[] = "AES-128/CBC/PKCS7";
const char FileKeyHex[] = "8d2b6e4f0a1c3e5d7f9b2a4c6e8d0f13";
const char FileIVHex[] = "57a9c1e3f5b7d9021a3c5e7f9b1d3f24";
const char GroupsPath[] = "Configuration/ServerGroups";
const char RootName[] = "Configuration";
const char GroupName[] = "Group";
const char ServerName[] = "Server";
// "yyyyMMddTHHmmss" in a stamped backup's name.
const size_t StampLength = 15;

bool IsStamp(const std::string& text)
{
    if (text.size() != StampLength || text[8] != 'T')
        return false;
    for (size_t i = 0; i < StampLength; ++i) {
        if (i != 8 && (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

}  // namespace

const char Configuration::FileName[] = "Vantrel.Config";
const char Configuration::BackupSuffix[] = ".bak";
const char Configuration::DefaultsPath[] = "/defaults/config.xml";
const char Configuration::BuiltInDefaultsHost[] = "defaults.vantrel.invalid";
const char Configuration::DefaultsServerValue[] = "DefaultsServer";

Configuration::Configuration(const Core::String& path, ServiceLog* log, const SettingsKey& settings,
                             HANDLE cancelEvent)
    : log(log), path(path), settings(settings), key(FileKeyHex), iv(FileIVHex), encrypted(0),
      cancelEvent(cancelEvent)
{
}

Configuration::~Configuration() {}

int32_t Configuration::Load()
{
    Core::MutexLock guard(*this);
    // What a save cut short by a crash left beside the file is of no use to anyone.
    Core::File::RemoveReplacement(path);
    int32_t result = 0;
    if (Core::File::Exists(path)) {
        Core::Xml::XmlDocument plain;
        if (plain.Load(path) && IsConfiguration(plain)) {
            document = plain;
            encrypted = 0;
            return 1;
        }
        Core::ByteArray bytes;
        if (Core::File::ReadAllBytes(path, bytes)) {
            try {
                result = LoadEncrypted(bytes.data, static_cast<size_t>(bytes.length)) ? 1 : 0;
            } catch (...) {
                // Above all the library's decoding, length and padding errors.
            }
        }
        // Whatever made it so (a cipher that fails, no markup, an empty file, another root,
        // a save cut short), the file is damaged: kept as a backup once the defaults come.
        if (result == 0)
            printf("failed to read data!!\r\n");
    }
    if (result == 0)
        result = DownloadDefaults(DefaultsUrl());
    return result;
}

bool Configuration::LoadEncrypted(const uint8_t* bytes, size_t count)
{
    Botan::secure_vector<uint8_t> cipher = Base64Text::Decode(reinterpret_cast<const char*>(bytes), count);
    Botan::Pipe pipe(Botan::get_cipher(CipherName, key, iv, Botan::DECRYPTION));
    pipe.process_msg(cipher);
    Botan::secure_vector<uint8_t> markup = pipe.read_all();
    encrypted = 1;
    // A document that loads only in part must not become the configuration.
    Core::MemoryStream stream(markup.data(), static_cast<int32_t>(markup.size()));
    Core::Xml::XmlDocument loaded;
    if (!loaded.Load(&stream) || !IsConfiguration(loaded))
        return false;
    document = loaded;
    return true;
}

int32_t Configuration::DownloadDefaults(const Core::String& url)
{
    Core::MutexLock guard(*this);
    try {
        // The download runs inside the service's start: it is bounded as a whole, in time and
        // in length (a default configuration is a few hundred bytes), and a stop cancels it.
        Core::Net::WebClient client(DownloadTimeout, cancelEvent);
        std::unique_ptr<Core::String> text(client.DownloadString(url, MaxDefaultsLength));
        if (!text) {
            LogDownloadFailure(url, "No answer");
            return 0;
        }
        // Any status is answered with its body: a proxy's or server's error page must not
        // become the configuration for good, so only a configuration is taken.
        Core::Xml::XmlDocument downloaded;
        if (!downloaded.LoadXml(*text)) {
            LogDownloadFailure(url, "The answer is not a whole XML document.");
            return 0;
        }
        if (!IsConfiguration(downloaded)) {
            LogDownloadFailure(url, "The answer's root element is not 'Configuration'.");
            return 0;
        }
        document = downloaded;
        encrypted = 1;
        // The file there did not load; it may have been edited by hand, so it is kept, once:
        // a save that keeps failing must not add a copy of the same bytes at every start.
        // One that cannot be kept (a folder in its place, say) is said, and the defaults still
        // take its place where they can, or every start would download them again.
        DWORD error = ERROR_SUCCESS;
        if (Core::File::Exists(path) && !IsLikeNewestBackup() && !KeepBackup(error))
            LogFileFailure(ServiceLog::ErrorType, "Cannot keep a backup of the damaged configuration", error);
        return Save();
    } catch (const Core::Exception& e) {
        LogDownloadFailure(url, e.Message());
    } catch (const std::exception& e) {
        LogDownloadFailure(url, e.what());
    } catch (...) {
        LogDownloadFailure(url, "Unknown exception");
    }
    return 0;
}

bool Configuration::IsConfiguration(const Core::Xml::XmlDocument& candidate)
{
    Core::Xml::XmlElement* root = candidate.DocumentElement();
    return root != nullptr && root->Name().Equals(RootName, false);
}

bool Configuration::KeepBackup(DWORD& error) const
{
    // An earlier backup is never overwritten: the first keeps "<file>.bak", a later one
    // takes the time, and a count when even that name is taken.
    Core::String backup(path);
    backup.Append(BackupSuffix);
    if (CopyFileA(path.CStr(), backup.CStr(), TRUE))
        return true;
    error = GetLastError();
    SYSTEMTIME now;
    GetLocalTime(&now);
    const Core::String stamped =
        Core::String::Format("%s.%04u%02u%02uT%02u%02u%02u", path.CStr(), now.wYear, now.wMonth, now.wDay,
                             now.wHour, now.wMinute, now.wSecond);
    for (int32_t count = 1; count <= MaxBackupsPerSecond; ++count) {
        backup = count == 1 ? stamped : Core::String::Format("%s-%d", stamped.CStr(), count);
        backup.Append(BackupSuffix);
        if (CopyFileA(path.CStr(), backup.CStr(), TRUE))
            return true;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

Core::String Configuration::NewestBackup() const
{
    // Stamped names sort by their time; within one second "-<n>" counts on from 1 (none).
    Core::String prefix = Core::Path::GetFileName(path);
    prefix.Append(".");
    Core::String pattern(path);
    pattern.Append(".*");
    pattern.Append(BackupSuffix);
    Core::String newest;
    std::string newestStamp;
    int32_t newestCount = 0;
    WIN32_FIND_DATAA found;
    Core::Win32::ScopedFindHandle search(FindFirstFileA(pattern.CStr(), &found));
    for (bool more = search.IsValid(); more; more = FindNextFileA(search.Get(), &found) != FALSE) {
        const std::string name = found.cFileName;
        const size_t stampStart = static_cast<size_t>(prefix.Length());
        const size_t suffixLength = sizeof(BackupSuffix) - 1;
        if (name.size() < stampStart + StampLength + suffixLength ||
            _strnicmp(name.c_str(), prefix.CStr(), stampStart) != 0)
            continue;
        const std::string stamp = name.substr(stampStart, StampLength);
        const std::string rest =
            name.substr(stampStart + StampLength, name.size() - stampStart - StampLength - suffixLength);
        if (!IsStamp(stamp) || _stricmp(name.c_str() + name.size() - suffixLength, BackupSuffix) != 0)
            continue;
        int32_t count = 1;
        if (!rest.empty()) {
            if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' ||
                rest.find_first_not_of("0123456789", 1) != std::string::npos)
                continue;
            count = atoi(rest.c_str() + 1);
        }
        if (newest.Length() == 0 || stamp > newestStamp || (stamp == newestStamp && count > newestCount)) {
            newest = Core::Path::Combine(Core::Path::GetDirectoryName(path), found.cFileName);
            newestStamp = stamp;
            newestCount = count;
        }
    }
    if (newest.Length() != 0)
        return newest;
    Core::String plain(path);
    plain.Append(BackupSuffix);
    return Core::File::Exists(plain) ? plain : Core::String();
}

bool Configuration::IsLikeNewestBackup() const
{
    const Core::String backup = NewestBackup();
    if (backup.Length() == 0)
        return false;
    Core::ByteArray kept;
    Core::ByteArray current;
    return Core::File::ReadAllBytes(backup, kept) && Core::File::ReadAllBytes(path, current) &&
           kept.length == current.length &&
           (kept.length == 0 || memcmp(kept.data, current.data, static_cast<size_t>(kept.length)) == 0);
}

void Configuration::LogSaveFailure(uint32_t error)
{
    LogFileFailure(ServiceLog::WarningType, "Cannot save the configuration", error);
}

void Configuration::LogFileFailure(uint16_t eventType, const char* what, uint32_t error)
{
    if (log == nullptr)
        return;
    Core::String text = Core::Win32Exception(error).Message().TrimEnd();
    while (text.EndsWith("\r\n") || text.EndsWith("\n"))
        text.RemoveEnd(text.EndsWith("\r\n") ? 2 : 1);
    const Core::String line = Core::String::Format("%s '%s'.\r\n%s (%lu)", what, path.CStr(), text.CStr(),
                                                   static_cast<unsigned long>(error));
    if (eventType == ServiceLog::ErrorType)
        log->LogServiceError(Core::UnicodeString(line));
    else
        log->LogServiceWarning(Core::UnicodeString(line));
}

void Configuration::LogDownloadFailure(const Core::String& url, const Core::String& message)
{
    if (log == nullptr)
        return;
    Core::String line = Core::String::Format("Failed to download '%s'.\r\n%s", url.CStr(), message.CStr());
    log->LogServiceError(Core::UnicodeString(line));
}

int32_t Configuration::Save()
{
    Core::MutexLock guard(*this);
    if (document.FirstChild() == nullptr)
        return 0;
    // Both forms are written whole beside the file and then moved over it, so a save that is
    // cut short never leaves a part of a file.
    Core::MemoryStream markup;
    if (!document.Save(&markup)) {
        LogSaveFailure(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const void* bytes = markup.GetBuffer();
    size_t count = static_cast<size_t>(markup.Length());
    std::string text;
    if (encrypted != 0) {
        try {
            Botan::Pipe pipe(Botan::get_cipher(CipherName, key, iv, Botan::ENCRYPTION),
                             new Botan::Base64_Encoder(false));
            pipe.process_msg(markup.GetBuffer(), static_cast<size_t>(markup.Length()));
            text = pipe.read_all_as_string();
        } catch (...) {
            LogSaveFailure(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        bytes = text.data();
        count = text.size();
    }
    if (count > UINT32_MAX) {
        LogSaveFailure(ERROR_FILE_TOO_LARGE);
        return 0;
    }
    if (Core::File::ReplaceAllBytes(path, bytes, static_cast<uint32_t>(count)))
        return 1;
    LogSaveFailure(GetLastError());
    return 0;
}

Core::Xml::XmlElement* Configuration::ServerGroups() const
{
    Core::Xml::XmlNode* node = document.SelectSingleNode(GroupsPath);
    if (node == nullptr || node->NodeType() != Core::Xml::XmlNodeType::Element)
        return nullptr;
    return static_cast<Core::Xml::XmlElement*>(node);
}

int32_t Configuration::GetGroupIds(Core::Collection<Core::String>& ids)
{
    Core::MutexLock guard(*this);
    Core::Xml::XmlElement* groups = ServerGroups();
    if (groups == nullptr)
        return 1;
    // From the first "Group" on, every element counts, whatever its name.
    for (Core::Xml::XmlNode* node = groups->GetChildElement(GroupName); node != nullptr;
         node = node->NextSibling()) {
        if (node->NodeType() == Core::Xml::XmlNodeType::Element)
            ids.Add(static_cast<Core::Xml::XmlElement*>(node)->GetAttribute("id"));
    }
    return 1;
}

bool Configuration::IsGroupId(const Core::String& id)
{
    Core::Collection<Core::String> ids;
    GetGroupIds(ids);
    for (Core::Collection<Core::String>::Enumerator each(ids); each.HasCurrent(); each.MoveNext()) {
        if (id.Equals(each.Current()))
            return true;
    }
    return false;
}

int32_t Configuration::GetPreferredGroup(Core::String& id)
{
    Core::MutexLock guard(*this);
    Core::Xml::XmlElement* groups = ServerGroups();
    if (groups == nullptr)
        return 0;
    const Core::String preferred = groups->GetAttribute("preferred");
    if (IsGroupId(preferred)) {
        id = preferred;
        return 1;
    }
    Core::Xml::XmlElement* first = groups->GetChildElement(GroupName);
    if (first == nullptr)
        return 0;
    const Core::String firstId = first->GetAttribute("id");
    if (!SetPreferredGroup(firstId))
        return 0;
    id = firstId;
    return 1;
}

int32_t Configuration::SetPreferredGroup(const Core::String& id)
{
    Core::MutexLock guard(*this);
    Core::Xml::XmlElement* groups = ServerGroups();
    if (groups == nullptr || !IsGroupId(id))
        return 0;
    groups->SetAttribute("preferred", id);
    return 1;
}

int32_t Configuration::ReadUrl(const Core::String& serverId, std::unique_ptr<Core::Uri>& uri)
{
    Core::MutexLock guard(*this);
    Core::Xml::XmlElement* groups = ServerGroups();
    printf("Configuration::ReadUrl: %s\r\n", serverId.CStr());
    if (groups == nullptr)
        return 0;
    Core::String preferred;
    if (!GetPreferredGroup(preferred))
        return 0;

    Core::Array<Core::Xml::XmlElement*> groupList;
    groups->GetChildElements(GroupName, groupList);
    Core::Xml::XmlElement* group = nullptr;
    for (int32_t i = 0; i < groupList.count && group == nullptr; ++i) {
        if (groupList.items[i]->GetAttribute("id").Equals(preferred))
            group = groupList.items[i];
    }
    if (group == nullptr)
        return 0;

    Core::Xml::XmlElement* server = nullptr;
    for (Core::Xml::XmlNode* node = group->GetChildElement(ServerName); node != nullptr && server == nullptr;
         node = node->NextSibling()) {
        if (node->NodeType() == Core::Xml::XmlNodeType::Element && node->Name().Equals(ServerName, false) &&
            static_cast<Core::Xml::XmlElement*>(node)->GetAttribute("id").Equals(serverId))
            server = static_cast<Core::Xml::XmlElement*>(node);
    }
    if (server == nullptr)
        return 0;
    Core::Xml::XmlNode* text = server->SelectSingleNode("text()");
    if (text == nullptr)
        return 0;
    // The text as stored: neither trimmed nor otherwise tidied.
    Core::Uri* made = nullptr;
    if (!Core::Uri::TryCreate(static_cast<Core::Xml::XmlCharacterData*>(text)->Value(), &made))
        return 0;
    uri.reset(made);
    return 1;
}

Core::String Configuration::DefaultsUrl() const
{
    Core::String host;
    std::unique_ptr<Core::Win32::RegistryKey> key = settings.Open();
    if (!key || !key->GetValue(DefaultsServerValue, host) || host.Length() == 0)
        host = BuiltInDefaultsHost;
    Core::String url("http://");
    url.Append(host);
    url.Append(DefaultsPath);
    return url;
}

}  // namespace Service
}  // namespace Tollbeck
