#include "updater/ServiceListener.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Client.h"
#include "testing/ClientTestSupport.h"
#include "testing/StdoutCapture.h"
#include "testing/UpdaterTestSupport.h"
#include "updater/Service.h"

namespace {

using Tollbeck::Updater::ServiceListener;

// The updater's listener, with the record the stop makes of a disposal thread it terminated at
// hand (the disposal's tests drive the terminate itself).
class RecordingListener : public ServiceListener
{
public:
    using ServiceListener::ServiceListener;
    void RecordTerminatedThread(Core::IDisposable* object) { OnThreadTerminated_(object); }
};

// A disposal thread terminated at the stop is an error entry through the service's coordinator
// client, with the text the listener prints.
TEST(ServiceListenerTest, TerminatedDisposalThreadIsAnErrorEntry)
{
    Testing::StdoutCapture capture;
    UpdaterTesting::HostedService hosted;
    ASSERT_TRUE(hosted.Start());
    const std::wstring name = ClientTesting::PipeName("-updater");
    const std::string text = "The disposal thread of " + UpdaterTesting::Narrow(name) +
                             " did not stop in time and was terminated.";
    {
        RecordingListener listener(hosted.service.get(), name.c_str());
        listener.RecordTerminatedThread(nullptr);
    }
    ASSERT_TRUE(hosted.coordinator.WaitForEntries(2, 15000));
    EXPECT_NE(std::string::npos, capture.Finish().find(text + "\r\n"));
    const std::vector<std::string> entries = hosted.EntriesAfterRunning();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(std::to_string(Tollbeck::Client::ErrorEventType) + "/" + std::to_string(ERROR_TIMEOUT) + "/" +
                  text,
              entries[0]);
}

}  // namespace
