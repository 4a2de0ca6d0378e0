#ifndef TESTING_SERVICEMANAGERRECORDER_H
#define TESTING_SERVICEMANAGERRECORDER_H

#include <string>
#include <vector>

#include "service/IServiceManager.h"

namespace Testing {

// Stands in for the service control manager in command-line tests: notes each management
// operation asked for ("install", "uninstall", "start", "stop") and answers true.
class ServiceManagerRecorder : public Tollbeck::IServiceManager
{
public:
    bool Install() override { return Note("install"); }
    bool Uninstall() override { return Note("uninstall"); }
    bool StartInstalled() override { return Note("start"); }
    bool StopInstalled() override { return Note("stop"); }

    const std::vector<std::string>& Calls() const { return calls; }

private:
    bool Note(const char* call)
    {
        calls.push_back(call);
        return true;
    }

    std::vector<std::string> calls;
};

}  // namespace Testing

#endif  // TESTING_SERVICEMANAGERRECORDER_H
