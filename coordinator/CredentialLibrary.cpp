/*
 * Loads a credential DLL from a given folder and exposes its three exports: Fill reads XML markup
 * from the DLL into a document, while Open and Seal each pass a byte block through one DLL
 * function. Load is the only way to get an instance, and it returns one only when all three
 * exports resolve. Open and Seal share Transform, which checks the sizes going in and out of the
 * DLL. ProgramFolder gives the running executable's folder, which can serve as the folder passed
 * to Load.
 */
#include "coordinator/CredentialLibrary.h"

#include <climits>
#include <utility>
#include <cstdio>
#include <vector>

#include "core/Exception.h"
#include "core/String.h"
#include "core/xml/XmlDocument.h"

namespace Tollbeck {
namespace Service {

const wchar_t CredentialLibrary::FileName[] = L"QuenfoldCredentials.dll";

std::unique_ptr<CredentialLibrary> CredentialLibrary::Load(const std::wstring& folder)
{
    const std::wstring path = folder + L"\\" + FileName;
    // A missing file is not treated as an error: the caller just gets null and no message is
    // printed.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    // The DLL's own imports are looked for beside it, never in the working folder.
    Core::Win32::ScopedModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        const DWORD error = GetLastError();
        printf("Credential component %ls could not be loaded (%lu)\r\n", path.c_str(), error);
        return nullptr;
    }
    FillFunction fill = reinterpret_cast<FillFunction>(GetProcAddress(module.Get(), "CredentialsFill"));
    TransformFunction open =
        reinterpret_cast<TransformFunction>(GetProcAddress(module.Get(), "CredentialsOpen"));
    TransformFunction seal =
        reinterpret_cast<TransformFunction>(GetProcAddress(module.Get(), "CredentialsSeal"));
    // All three exports are required; a DLL missing any of them is rejected as a whole.
    if (fill == nullptr || open == nullptr || seal == nullptr) {
        printf("Credential component %ls lacks its functions\r\n", path.c_str());
        return nullptr;
    }
    // The module is moved into the object together with the function pointers resolved from it.
    return std::unique_ptr<CredentialLibrary>(new CredentialLibrary(std::move(module), fill, open, seal));
}

std::wstring CredentialLibrary::ProgramFolder()
{
    std::vector<wchar_t> path(MAX_PATH);
    // Long paths: grow until the whole name fits.
    for (int i = 0; i < 8; ++i) {
        // When the buffer is too small, the call truncates and returns the buffer size, so only a
        // length below the size means the name is complete. The buffer doubles from MAX_PATH (260)
        // up to 33280 characters before giving up.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            std::wstring full(path.data(), length);
            const size_t slash = full.find_last_of(L"\\/");
            // This drops the file name and its separator, so "C:\App\run.exe" gives "C:\App". A
            // name with no separator gives an empty string.
            return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash);
        }
        path.resize(path.size() * 2);
    }
    return std::wstring();
}

CredentialLibrary::CredentialLibrary(Core::Win32::ScopedModule module, FillFunction fill,
                                     TransformFunction open, TransformFunction seal)
    : module(std::move(module)), fill(fill), open(open), seal(seal)
{
}

CredentialLibrary::~CredentialLibrary() {}

bool CredentialLibrary::Fill(Core::Xml::XmlDocument& document)
{
    // Wiped on every way out: it may hold a serial or a secret.
    Botan::secure_vector<char> markup(MarkupCapacity);
    const int length = fill(markup.data(), MarkupCapacity);
    // The DLL reports how many characters it wrote; a negative count or one above the buffer
    // counts as failure.
    if (length < 0 || length > MarkupCapacity)
        return false;
    Core::String text(0, length, markup.data());
    const bool loaded = document.LoadXml(text);
    text.Wipe();
    return loaded;
}

Botan::secure_vector<uint8_t> CredentialLibrary::Open(const Botan::secure_vector<uint8_t>& challenge)
{
    return Transform(open, challenge, "The credential component could not open the challenge");
}

Botan::secure_vector<uint8_t> CredentialLibrary::Seal(const Botan::secure_vector<uint8_t>& block)
{
    return Transform(seal, block, "The credential component could not seal the answer");
}

Botan::secure_vector<uint8_t> CredentialLibrary::Transform(TransformFunction function,
                                                           const Botan::secure_vector<uint8_t>& input,
                                                           const char* failure)
{
    // The DLL takes the input length as an int, so a larger input cannot be passed.
    if (input.size() > static_cast<size_t>(INT_MAX))
        throw Core::Exception(failure);
    Botan::secure_vector<uint8_t> output(BlockCapacity);
    // An empty input still gets a valid pointer.
    const unsigned char none = 0;
    const unsigned char* data = input.empty() ? &none : input.data();
    const int length = function(data, static_cast<int>(input.size()), output.data(), BlockCapacity);
    if (length < 0 || length > BlockCapacity)
        throw Core::Exception(failure);
    // The result is trimmed to the reported length, so a 32-byte answer yields a 32-byte vector.
    output.resize(static_cast<size_t>(length));
    return output;
}

}  // namespace Service
}  // namespace Tollbeck
