/*
 * Storage for the pipe paths declared in the header; the services serve these names and their
 * clients open them.
 */
#include "protocol/PipeNames.h"

namespace Tollbeck {

const wchar_t PipeNames::Coordinator[] = L"\\\\.\\pipe\\Vantrel Mail Service";
const wchar_t PipeNames::Antispam[] = L"\\\\.\\pipe\\Vantrel Quenfold Service";
const wchar_t PipeNames::Updater[] = L"\\\\.\\pipe\\Vantrel Quenfold Updater Service";

}  // namespace Tollbeck
