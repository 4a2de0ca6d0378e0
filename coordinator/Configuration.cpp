#include "coordinator/Configuration.h"

#include "core/win32/Windows.h"

#include <cstdio>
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
#include "core/UnicodeString.h"
#include "core/Uri.h"
#include "core/net/WebClient.h"
#include "core/win32/RegistryKey.h"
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

}  // namespace

const char Configuration::FileName[] = "Vantrel.Config";
const char Configuration::BackupSuffix[] = ".bak";
const char Configuration::DefaultsPath[] = "/defaults/config.xml";
const char Configuration::BuiltInDefaultsHost[] = "defaults.vantrel.invalid";
const char Configuration::DefaultsServerValue[] = "DefaultsServer";

Configuration::Configuration(const Core::String& path, ServiceLog* log, const SettingsKey& settings)
    : log(log), path(path), settings(settings), key(FileKeyHex), iv(FileIVHex), encrypted(0)
{
}

Configuration::~Configuration() {}

int32_t Configuration::Load()
{
    Core::MutexLock guard(*this);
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
        // The download runs inside the service's start: it is bounded as a whole.
        Core::Net::WebClient client(DownloadTimeout);
        std::unique_ptr<Core::String> text(client.DownloadString(url));
        if (!text)
            return 0;
        // A default configuration is a few hundred bytes; parsing a huge answer would take
        // the start far past the download's bound.
        if (text->Length() > MaxDefaultsLength) {
            LogDownloadFailure(
                url, Core::String::Format("The answer is longer than %d bytes.", MaxDefaultsLength));
            return 0;
        }
        // Any status is answered with its body: a proxy's or server's error page must not
        // become the configuration for good, so only a configuration is taken.
        Core::Xml::XmlDocument downloaded;
        if (!downloaded.LoadXml(*text) || !IsConfiguration(downloaded))
            return 0;
        document = downloaded;
        encrypted = 1;
        // The file there did not load; it may have been edited by hand, so it is kept.
        if (Core::File::Exists(path) && !KeepBackup())
            return 0;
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

bool Configuration::KeepBackup() const
{
    // An earlier backup is never overwritten: the first keeps "<file>.bak", a later one
    // takes the time, and a count when even that name is taken.
    Core::String backup(path);
    backup.Append(BackupSuffix);
    if (CopyFileA(path.CStr(), backup.CStr(), TRUE))
        return true;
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
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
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
    if (!document.Save(&markup))
        return 0;
    if (encrypted == 0)
        return Core::File::ReplaceAllBytes(path, markup.GetBuffer(), static_cast<uint32_t>(markup.Length()))
                   ? 1
                   : 0;
    try {
        Botan::Pipe pipe(Botan::get_cipher(CipherName, key, iv, Botan::ENCRYPTION),
                         new Botan::Base64_Encoder(false));
        pipe.process_msg(markup.GetBuffer(), static_cast<size_t>(markup.Length()));
        const std::string text = pipe.read_all_as_string();
        return Core::File::ReplaceAllBytes(path, text.data(), static_cast<uint32_t>(text.size())) ? 1 : 0;
    } catch (...) {
        return 0;
    }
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
