#ifndef PROTOCOL_PIPENAMES_H
#define PROTOCOL_PIPENAMES_H

namespace Tollbeck {

// The full paths of the three pipes the services serve; their clients open the same names.
struct PipeNames
{
    static const wchar_t Coordinator[];  // "\\.\pipe\Vantrel Mail Service"
    static const wchar_t Antispam[];     // "\\.\pipe\Vantrel Quenfold Service"
    static const wchar_t Updater[];      // "\\.\pipe\Vantrel Quenfold Updater Service"
};

}  // namespace Tollbeck

#endif  // PROTOCOL_PIPENAMES_H
