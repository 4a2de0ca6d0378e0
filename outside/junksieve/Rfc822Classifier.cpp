#include "outside/junksieve/Rfc822Classifier.h"

#include "core/win32/Windows.h"

#include "core/Array.h"

namespace {

const double SpamScore = 9.5;
const double CleanScore = 0.5;
const double Threshold = 5.0;
const char* const Version = "1.0.0-standin";

// The value of the first header line "name:" in the block, without the blanks around it;
// false when there is none. Folded lines are not joined: the markers are one-liners.
bool FindMarker(const Core::String& headerBlock, const char* name, Core::String& value)
{
    Core::Array<Core::String> lines;
    const Core::String key = Core::String::Format("%s:", name);
    const int count = headerBlock.Split("\r\n", lines);
    for (int i = 0; i < count; ++i) {
        if (lines.items[i].StartsWith(key)) {
            value = lines.items[i].Substring(key.Length()).TrimStart().TrimEnd();
            return true;
        }
    }
    return false;
}

// A manual-reset event of this name, made or opened; null when neither works.
HANDLE MeetingEvent(const Core::String& name, int party, bool* existed)
{
    const Core::String fullName = Core::String::Format("Local\\JunksieveMeet-%s-%d", name.data, party);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, fullName.data);
    if (existed != nullptr)
        *existed = event != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return event;
}

}  // namespace

Rfc822Classifier::Rfc822Classifier(unsigned long sessionId)
    : sessionId(sessionId), result(NotSpam), score(0.0)
{
}

Rfc822Classifier::~Rfc822Classifier() {}

unsigned int Rfc822Classifier::Classify(const Core::String& message)
{
    const int headerEnd = message.IndexOf("\r\n\r\n");
    if (headerEnd < 0)
        return Fail("No header block");
    const Core::String headerBlock = message.Substring(0, headerEnd);

    Core::String value;
    if (FindMarker(headerBlock, "X-Test-Classify", value) && value.Equals("fail"))
        return Fail("Forced failure");
    if (FindMarker(headerBlock, "X-Test-Meet", value) && value.Length() > 0 && !Meet(value))
        return Fail(Core::String::Format("Nobody came to meet %s", value.data));

    const bool spam = FindMarker(headerBlock, "X-Test-Spam", value) && value.Equals("yes");
    result = spam ? Spam : NotSpam;
    score = spam ? SpamScore : CleanScore;
    report = Core::String::Format("session=%lu\r\nlength=%d", sessionId, message.Length());
    return 1;
}

Rfc822Classifier::ClassifierResult Rfc822Classifier::GetResult() const
{
    return result;
}

double Rfc822Classifier::GetScore() const
{
    return score;
}

double Rfc822Classifier::GetThreshold() const
{
    return Threshold;
}

const Core::String& Rfc822Classifier::GetReport() const
{
    return report;
}

const Core::String& Rfc822Classifier::GetLastError() const
{
    return lastError;
}

Core::String Rfc822Classifier::GetVersion() const
{
    return Core::String(Version);
}

unsigned int Rfc822Classifier::Fail(const Core::String& reason)
{
    lastError = reason;
    return 0;
}

bool Rfc822Classifier::Meet(const Core::String& name)
{
    // Whoever makes the first event is party 1; the kernel decides, so two arrivals at
    // the same moment still take different parts.
    bool existed = false;
    HANDLE first = MeetingEvent(name, 1, &existed);
    HANDLE second = MeetingEvent(name, 2, nullptr);
    bool met = false;
    if (first != nullptr && second != nullptr) {
        SetEvent(existed ? second : first);
        met = WaitForSingleObject(existed ? first : second, MeetTimeout) == WAIT_OBJECT_0;
    }
    if (first != nullptr)
        CloseHandle(first);
    if (second != nullptr)
        CloseHandle(second);
    return met;
}
