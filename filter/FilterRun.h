#ifndef QMVMON_FILTERRUN_H
#define QMVMON_FILTERRUN_H

#include "DeviceUtil.h"
#include "FilterSettings.h"
#include "PrintChannels.h"
#include "PrintUtil.h"
#include "RestartGuard.h"
#include "SecurityUtil.h"
#include "UserUtil.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// One run of the print filter for one job: learns the printer's print mode, copies the job
// through (COMPAT, FORWARD) or submits it block by block over the secured RPC (STANDARD), and
// ends with the job audit record. Owns every channel and wrapper of the run; its session with the
// printer serves the restart's question about an earlier run.
class FilterRun : private RestartGuard::Session {
public:
    static const char* const kVersion;
    // Every read from standard input, and so every block sent to the printer, is at most this long.
    static constexpr size_t kBlockSize = 409600;

    // arguments: the six words of a filter's command line (queue name, job-id, user, title,
    // copies, options); jobFile: the job's file when CUPS names one, else the job comes on
    // standard input.
    FilterRun(FilterSettings settings, char* arguments[], const char* jobFile = nullptr);
    ~FilterRun();
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // Runs the job and writes its audit record; returns the exit status (a CUPS backend code: 0 done,
    // 1 failed, 5 cancelled, 6 retry later). Reads cancelFlag; never throws.
    int execute();

private:
    // What the submission loop does next.
    enum class Next { ReadBlock, EndJob, Close };
    // The two spans whose exceptions end the run: the control phase, and the job from the opening
    // of its command channel to its last call.
    enum class Scope { Init, Job };

    void runJob();
    // Sends the job's end (finishJobData with the ticket), once this job's record of unknown outcome
    // is on disk. Throws what the call throws.
    int finishAtPrinter(const std::string& ticket);
    // The session the restart's question uses (RestartGuard::Session).
    int logIn() override;
    RestartGuard::IdentityRead readIdentityOnLink() override;
    // After an identity call that failed at once: the job's link carries calls again, or throws.
    void reopen() override;
    int jobStatus(const std::string& printerJobId, qv::rpc::model::JobStatus::type& status) override;
    void closeSession() noexcept override;
    // A restart asks the printer about the earlier run over the command channel and acts on the
    // answer; false when the job ends here (the printer completed it, the question failed, a
    // cancel), true when it prints.
    bool settleEarlierRun();
    // The same before a job goes through in COMPAT or FORWARD mode: a printer on the network is
    // asked over its command port; a USB one cannot be, and the job prints telling the doubt.
    bool settleEarlierRunBeforePassThrough();
    // A restart of a job the printer completed: reads the job's input to its end, sending nothing.
    void skipCompletedJob();
    // Fails a job that cupsd typed as a CUPS command file; true when it did.
    bool refuseCommandJob();
    bool pollUsbPrinter();
    bool detectNetworkMode();
    void passThrough();
    // Fails a job whose input held no data.
    void failEmptyJob();
    void printStandardJob();
    void submitJob();
    Next setUpFirstBlock(size_t length);
    Next sendBlock();
    void endJob();
    // What the printer answered to cancelPrint.
    enum class CancelAnswer { Taken, Refused, Unreached };
    // Asks the printer to drop what it holds of the job. A failed call is logged once, not thrown:
    // the job has failed already; a link that can carry no call is not asked again.
    CancelAnswer cancelAtPrinter(qv::rpc::model::CancelReason::type reason) noexcept;
    // After an exception in the job: cancels a job the printer holds unfinished.
    void abandonJob() noexcept;
    // What the printer says of the job after finishJobData got no answer; Unknown where it does not
    // say: an error answer (a session it no longer knows, a job it no longer knows, any refusal).
    enum class JobState { Completed, Cancelled, NotCompleted, Unknown };
    // Asks over an open link, again while the printer does not answer, until callDeadlineSeconds_
    // have passed: long enough to hear a printer that finishes the job late.
    JobState askJobState() noexcept;
    // The user cancelled: the job is cancelled at the printer at once, within the cancel's time.
    void endCancelled() noexcept;
    // Whether the call under way is cut now: the user cancelled, and it is none of the calls that
    // end the cancelled job. A job asked for gets part of the cancel's time to be granted.
    bool cutNow();
    // Where the cancel's time began (the signal) and where it ends; empty before a cancel.
    std::chrono::steady_clock::time_point cancelStart();
    std::chrono::steady_clock::time_point callEndBy();
    // The exit status, from what the printer said of the job and the cancel: the audit line's
    // result and the program's status alike.
    int exitStatus() const;
    // An exception ended the job's calls: a cut for the cancel, or a failure.
    void onJobException(const std::string& text) noexcept;
    // Notes that a call failed (its link is closed or held); a call left behind gives its link up.
    void noteFailure(const std::exception& failure) noexcept override;
    // Before each call made after the cancel: false once the cancel's time for calls is up.
    bool withinCancelBudget() noexcept;
    // Where the calls and pauses that end a cancelled job end: the rest of the cancel's time is
    // the run's end's own.
    std::chrono::steady_clock::time_point cancelCallsEnd();
    // After a failed attempt: pauses briefly and tells whether to try again before until (after
    // the user's cancel, while its time lasts); a cancel ends the waiting of any other attempt.
    bool tryAgainBefore(std::chrono::steady_clock::time_point until) noexcept;
    // Ends the session; what it answers or throws changes nothing about the job.
    void logOut() noexcept;
    std::string alertText(const char* head);
    // Shows a waiting printer's state as the job's message in CUPS, unless it is already shown.
    void showState(std::string state);
    // Ends the job as failed; cause (else the job message) is the run's last line.
    void fail(const std::string& jobMessage, const std::string& cause = std::string());
    void failOnException(Scope scope, const std::string& text);
    void closeChannels() noexcept;
    int writeFinalRecord();
    // Reads the next piece of standard input into the buffer; false at its end or on an error.
    bool readBlock(size_t& length);

    FilterSettings settings_;
    std::string queueName_;
    std::string jobId_;
    std::string user_;
    std::string title_;
    std::string copies_;
    std::string options_;
    std::string jobFile_;
    // What an earlier run of the job left, and what this one leaves for a restart.
    RestartGuard restart_;

    std::string startTime_;
    std::string driverName_;
    std::string deviceAddress_;
    int printPort_ = PrintChannels::kTcpPrintPort;
    int printMode_ = 0;
    bool usb_ = false;
    bool oldSystem_ = false;
    std::string paperName_;
    std::string jobMessage_;
    // Why the job failed, for the user: the last line the run writes.
    std::string cause_;
    int exitCode_ = 0;
    int64_t byteTotal_ = 0;
    bool readFailed_ = false;

    // The last piece read from standard input: the block to send.
    std::string buffer_;
    bool firstBlock_ = true;
    int64_t blockIndex_ = 0;
    int lastSubmitResult_ = 0;
    // A waiting printer's state (busy, or out of service) as last shown in CUPS, where it stays:
    // written again only when it changes, however many blocks or requests the printer keeps waiting.
    std::string shownState_;
    // The printer granted the job: from here on it holds what was sent, until finished or cancelled.
    bool jobGranted_ = false;
    // The printer took the job's end: the job is done whatever follows.
    bool jobFinished_ = false;
    bool jobCancelled_ = false;
    // A call of the job failed or was cut: what follows goes over recover()'s link.
    bool linkFailed_ = false;
    // The call deadline of the job's channels, and how long the printer is asked for the job's
    // state after a lost finishJobData answer.
    int callDeadlineSeconds_ = PrintChannels::kCallTimeoutSeconds;
    // The cancel's time, from its signal; the calls that end the cancelled job are under way.
    std::chrono::steady_clock::time_point cancelStart_{};
    bool endingCancel_ = false;
    // A requestPrint is under way; one was cut by the cancel (the printer may grant it later).
    bool requestInFlight_ = false;
    bool requestCut_ = false;
    // The printer did not say what became of the job it held (the user cancelled, or the job's
    // end was not answered).
    bool outcomeUnknown_ = false;
    // The job went through to a printer in COMPAT or FORWARD mode whole.
    bool passedThrough_ = false;
    // Every client of the run comes from it, with the run's cut and the cancel's end.
    std::shared_ptr<ClientFactory> clients_;

    UserUtil userUtil_;
    SecurityUtil securityUtil_;
    PrintUtil printUtil_;
    DeviceUtil deviceUtil_;
    std::unique_ptr<PrintChannels> channels_;
};

#endif
