#ifndef COORDINATOR_CREDENTIALLIBRARY_H
#define COORDINATOR_CREDENTIALLIBRARY_H

#include <cstdint>
#include <memory>
#include <string>

#include "coordinator/ICredentialComponent.h"
#include "core/win32/ScopedModule.h"
#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Service {

// The credential component as the maker ships it: "QuenfoldCredentials.dll" beside the
// program, with three C functions over caller-owned buffers, so no memory crosses:
//   int CredentialsFill(char* markup, int capacity);
//   int CredentialsOpen(const unsigned char* challenge, int length, unsigned char* opened, int capacity);
//   int CredentialsSeal(const unsigned char* block, int length, unsigned char* sealed, int capacity);
// each answering the byte count written, or -1. The service runs as LocalSystem, so the DLL
// is loaded by its full path only, never through the search path.
class CredentialLibrary : public ICredentialComponent
{
public:
    static const wchar_t FileName[];  // "QuenfoldCredentials.dll"
    static constexpr int MarkupCapacity = 64 * 1024;
    static constexpr int BlockCapacity = 4096;

    // The component in folder (an absolute path, without a trailing backslash); null when the
    // file is not there, does not load or lacks one of the functions (a line says which).
    static std::unique_ptr<CredentialLibrary> Load(const std::wstring& folder);
    // The folder of the running program.
    static std::wstring ProgramFolder();

    ~CredentialLibrary() override;
    CredentialLibrary(const CredentialLibrary&) = delete;
    CredentialLibrary& operator=(const CredentialLibrary&) = delete;

    // Markup that the document cannot load counts as none.
    bool Fill(Core::Xml::XmlDocument& document) override;
    // Throw Core::Exception when the function answers -1 or more than the buffer holds.
    Botan::secure_vector<uint8_t> Open(const Botan::secure_vector<uint8_t>& challenge) override;
    Botan::secure_vector<uint8_t> Seal(const Botan::secure_vector<uint8_t>& block) override;

private:
    typedef int (*FillFunction)(char* markup, int capacity);
    typedef int (*TransformFunction)(const unsigned char* input, int length, unsigned char* output,
                                     int capacity);

    CredentialLibrary(Core::Win32::ScopedModule module, FillFunction fill, TransformFunction open,
                      TransformFunction seal);

    static Botan::secure_vector<uint8_t>
    Transform(TransformFunction function, const Botan::secure_vector<uint8_t>& input, const char* failure);

    Core::Win32::ScopedModule module;
    FillFunction fill;
    TransformFunction open;
    TransformFunction seal;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_CREDENTIALLIBRARY_H
