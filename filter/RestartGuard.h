#ifndef QMVMON_RESTARTGUARD_H
#define QMVMON_RESTARTGUARD_H

#include "CompletedJobs.h"
#include "DeviceUtil.h"

#include <Model_types.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

// What keeps a restarted job from printing twice: the record of what an earlier run of the job
// left (a job the printer completed, or one whose outcome there was not learnt, with the printer
// that held it and any doubt it carries), the identity of the printer behind the queue, and the
// question to the printer that held the earlier run. The job's flow calls it at its few moments:
// before the job (start, the identity, settle), before its end goes to the printer
// (recordEndAhead) and at its end (atEnd before the audit line, afterAudit after it).
class RestartGuard {
public:
    // The identity call's bound where it has a link of its own (the mode check's): it serves only a
    // later restart, and costs the job no more than this.
    static constexpr int kIdentityTimeoutSeconds = 5;

    // What a call for the printer's identity left.
    enum class Identity {
        Read,
        // Not read (an error answer, no usable serial number, a call that failed at once), and its
        // link carries calls again.
        Unread,
        // Not read, and the link is lost: the call ran out (the printer may still answer it, and a
        // link that carries calls in order would put that answer before the next call's), or the
        // link could not be made to carry calls again.
        LinkLost,
    };
    struct IdentityRead {
        Identity identity = Identity::Unread;
        // Unread, LinkLost: why, for the log and the job message.
        std::string why;
    };

    // The link an identity call goes over, as the identity step needs it.
    class IdentityLink {
    public:
        // A call on the link failed: the link is closed, or held by the call.
        virtual void noteFailure(const std::exception& failure) noexcept = 0;
        // After a call that failed without running out: makes the link carry calls again; throws
        // where it cannot.
        virtual void reopen() = 0;

    protected:
        ~IdentityLink() = default;
    };

    // The job's session with the printer, as the question about an earlier run uses it: the run
    // provides it over its own link. Its calls throw what the printer's calls throw.
    class Session : public IdentityLink {
    public:
        // Logs in with the run's account; the printer's result. A refused login leaves no session.
        virtual int logIn() = 0;
        // Reads the printer's identity (readIdentity) over the session's link.
        virtual IdentityRead readIdentityOnLink() = 0;
        // getJobStatus of the printer's job printerJobId.
        virtual int jobStatus(const std::string& printerJobId, qv::rpc::model::JobStatus::type& status) = 0;
        // Ends the session; what the printer answers changes nothing.
        virtual void closeSession() noexcept = 0;

    protected:
        ~Session() = default;
    };

    // What an earlier run left, as the job starts.
    enum class Start { None, Completed, OutcomeUnknown };
    // What the question about the earlier run leaves the job to do.
    enum class Next { Print, Done, Failed, Cancelled };
    struct Settled {
        Next next = Next::Print;
        // Failed: the job's message. Done: the job's input is still to be read to its end.
        std::string jobMessage;
    };
    // How the run ended, as the record needs it.
    struct RunEnd {
        bool cancelled = false;
        // The printer completed the job.
        bool finished = false;
        // The job went through whole to a printer in COMPAT or FORWARD mode.
        bool passedThrough = false;
        // The printer did not say what became of the job it held.
        bool outcomeUnknown = false;
        // The job's id at the printer.
        std::string printerJobId;
    };

    // jobId: the job-id argument, for the log; jobIdentity: what tells this job from any other
    // (CompletedJobs::jobIdentity); cacheFolder: CUPS_CACHEDIR, null when cupsd gives none.
    RestartGuard(std::string jobId, std::vector<std::string> jobIdentity, const char* cacheFolder);

    // Before the job: reads what an earlier run left; printerAddress is the printer behind the queue
    // as its device URI names it ("USB" for a USB queue).
    Start start(const std::string& printerAddress);
    // The job's message of a restart of a job the printer completed, which sends nothing.
    static const char* const kCompletedBefore;
    // The printer is to be asked about an earlier run of unknown outcome before the job prints.
    bool asksPrinter() const { return !earlierJobId_.empty(); }

    // The one identity step: reads the printer's own identity over link, once a run, and decides
    // what a failed call means (an identity unread matches no printer). Logs what it left; throws
    // only the call's cut by the user's cancel.
    IdentityRead readIdentity(DeviceUtil& device, const std::string& token, IdentityLink& link);
    bool identityAsked() const { return identityAsked_; }

    // A restart asks the printer about the earlier run in session and acts on the answer, all
    // within deadlineSeconds; a cancel cuts it. A printer that completed it: the job is done (its
    // input read, the record that of a completed job).
    Settled settle(Session& session, int deadlineSeconds);
    // Before a job goes through in COMPAT or FORWARD mode: true when the printer is to be asked
    // (over its command port), false when the job goes through telling the doubt (a USB printer
    // cannot be asked, or the record names another printer).
    bool askableBeforePassThrough(bool usb);
    // The job's message when the question could not be asked at all (the record stays).
    static std::string questionFailed(const std::string& why);
    // While the question runs: when its calls end at the latest; empty otherwise.
    std::chrono::steady_clock::time_point questionEndBy() const { return questionEndBy_; }

    // Before the job's end goes to the printer, from which the printer may complete the job before
    // the run hears of it: records the outcome as unknown, so that a run ended meanwhile leaves the
    // record. Once a run.
    void recordEndAhead(const std::string& printerJobId);
    // At the run's end, before the audit line: the record the run leaves, and the job message with
    // what the restart did and any doubt an earlier run left.
    std::string atEnd(const RunEnd& run, const std::string& jobMessage);
    // After the audit line: drops a record the audit line has told all of.
    void afterAudit() const;

private:
    enum class Answer { Completed, NotCompleted, Unanswered, Failed };
    Answer ask(Session& session, int deadlineSeconds);
    // Whether the record names a printer other than the one behind the queue, or one whose
    // identity could not be read: then the restart cannot ask, and says why.
    bool earlierRunElsewhere();
    void recordJob(CompletedJobs::Earlier::Outcome outcome, const std::string& printerJobId) noexcept;
    std::string recordUnknownOutcome(const std::string& printerJobId) const;
    // The doubt any record this run writes carries: the one it read, and its own printing of a
    // job whose earlier run the printer did not account for. Kept until an audit line tells it.
    std::string doubtToKeep() const;

    std::string jobId_;
    CompletedJobs records_;
    // This run restarts one whose outcome at the printer was unknown: that job's id there.
    std::string earlierJobId_;
    // The printer said it did not complete that job: its record goes once the audit line is out.
    bool earlierNotCompleted_ = false;
    // What the job's record carried of a doubt about an earlier run (a second copy possible).
    std::string carriedDoubt_;
    // Why the restart prints although the printer did not say what became of the earlier run.
    std::string earlierRunNote_;
    // The printer that held the earlier run, as its record names it (none in an older record).
    CompletedJobs::Printer earlierPrinter_;
    bool earlierPrinterNamed_ = false;
    // That printer was not asked: it is not known to be the one behind the queue.
    bool earlierNotAsked_ = false;
    // Why the question could not be asked (Answer::Failed).
    std::string questionFailure_;
    // The printer behind the queue: its address and, once read, its identity.
    CompletedJobs::Printer printer_;
    bool identityAsked_ = false;
    // The record of unknown outcome was written before the job's end went to the printer.
    bool endRecorded_ = false;
    // The audit line tells all the record holds: it goes after it.
    bool forget_ = false;
    std::chrono::steady_clock::time_point questionEndBy_{};
};

#endif
