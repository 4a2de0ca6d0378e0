#ifndef OUTSIDE_JUNKSIEVE_RFC822CLASSIFIER_H
#define OUTSIDE_JUNKSIEVE_RFC822CLASSIFIER_H

#include "core/String.h"

// Junksieve.dll exports the class; its users import it.
#ifdef JUNKSIEVE_BUILD
#define JUNKSIEVE_API __declspec(dllexport)
#else
#define JUNKSIEVE_API __declspec(dllimport)
#endif

// Our stand-in for the classifier library: the members the anti-spam service calls, with
// verdicts decided by marker headers in the message's header block (up to the first
// CR LF CR LF; names ignore case):
//   "X-Test-Spam: yes"       result 1 (Spam), score 9.5; otherwise result 0, score 0.5;
//   "X-Test-Classify: fail"  Classify fails with the last error "Forced failure";
//   "X-Test-Meet: <name>"    Classify meets another Classify of the same name, in any
//                            process: each signals its arrival and waits up to
//                            MeetTimeout ms for the other's; alone, it fails with "Nobody
//                            came to meet <name>".
// A text without CR LF CR LF fails with "No header block". The threshold is 5.0, the
// version "1.0.0-standin", the report "session=<id>\r\nlength=<bytes>". Texts are
// Core::Strings on the process heap, so either side may free them. One thread per instance.
class JUNKSIEVE_API Rfc822Classifier
{
public:
    enum ClassifierResult
    {
        NotSpam = 0,
        Spam = 1,
    };

    static constexpr unsigned long MeetTimeout = 10000;

    explicit Rfc822Classifier(unsigned long sessionId);
    Rfc822Classifier(const Rfc822Classifier&) = delete;
    Rfc822Classifier& operator=(const Rfc822Classifier&) = delete;
    virtual ~Rfc822Classifier();

    // Non-zero on success; then the getters describe this message.
    unsigned int Classify(const Core::String& message);

    ClassifierResult GetResult() const;
    double GetScore() const;
    double GetThreshold() const;
    const Core::String& GetReport() const;
    // The reason the last Classify failed; empty before any failure.
    const Core::String& GetLastError() const;
    Core::String GetVersion() const;

private:
    // Fails with lastError set; answers 0.
    unsigned int Fail(const Core::String& reason);
    // Meets the other classification named name; false when it does not come in time.
    static bool Meet(const Core::String& name);

    unsigned long sessionId;
    ClassifierResult result;
    double score;
    Core::String report;
    Core::String lastError;
};

#endif  // OUTSIDE_JUNKSIEVE_RFC822CLASSIFIER_H
