#include "RestartGuard.h"

#include "Utils.h"

#include <SyncServiceClient.h>

#include <algorithm>
#include <utility>

namespace {

using qv::rpc::model::JobStatus;
using qv::rpc::model::ResultCode;

// Between two questions while the printer still holds the earlier run.
constexpr std::chrono::milliseconds kQuestionPause(250);

} // namespace

RestartGuard::RestartGuard(std::string jobId, std::vector<std::string> jobIdentity, const char* cacheFolder)
    : jobId_(std::move(jobId)), records_(cacheFolder, jobIdentity) {}

RestartGuard::Start RestartGuard::start(const std::string& printerAddress) {
    printer_.address = printerAddress;
    const CompletedJobs::Earlier earlier = records_.earlier();
    if (!earlier.problem.empty()) {
        logLine("ERROR: QMVMON record of an earlier run of the job not usable, counted as none: %s\n",
                oneLine(earlier.problem).c_str());
    }
    carriedDoubt_ = earlier.doubt;
    if (earlier.outcome == CompletedJobs::Earlier::Outcome::Completed) {
        return Start::Completed;
    }
    earlierJobId_ = earlier.printerJobId;
    earlierPrinter_ = earlier.printer;
    earlierPrinterNamed_ = earlier.printerNamed;
    return earlierJobId_.empty() ? Start::None : Start::OutcomeUnknown;
}

const char* const RestartGuard::kCompletedBefore =
    "restart of a job the printer had completed, not printed again";

RestartGuard::IdentityRead RestartGuard::readIdentity(DeviceUtil& device, const std::string& token,
                                                      IdentityLink& link) {
    identityAsked_ = true;
    std::string serial;
    int result = ResultCode::CODE_SUCCESS;
    try {
        result = device.getSerialNumber(token, serial);
    } catch (const std::exception& e) {
        if (cancelFlag != 0) {
            throw;
        }
        link.noteFailure(e);
        IdentityRead read{Identity::LinkLost, ""};
        if (dynamic_cast<const qv::rpc::SyncServiceClient::RanOut*>(&e) != nullptr) {
            read.why = "getDeviceInfo not answered within its deadline";
        } else {
            // Failed at once (an exception answer, a broken frame): the printer owes no answer.
            read.why = std::string("getDeviceInfo failed: ") + e.what();
            try {
                link.reopen();
                read.identity = Identity::Unread;
            } catch (const std::exception& reopenFailure) {
                read.why += ", and its link could not be opened again: " + std::string(reopenFailure.what());
            }
        }
        logLine("ERROR: QMVMON printer identity not read: %s\n", oneLine(read.why).c_str());
        return read;
    }
    if (result != ResultCode::CODE_SUCCESS) {
        logLine("ERROR: QMVMON printer identity not read, getDeviceInfo error code : %d\n", result);
        return {Identity::Unread, "getDeviceInfo error code : " + std::to_string(result)};
    }
    if (!CompletedJobs::isPrinterName(serial)) {
        logLine("ERROR: QMVMON printer identity not read, the printer names no usable serial number\n");
        return {Identity::Unread, "no usable serial number"};
    }
    printer_.serial = serial;
    logLine("DEBUG: QMVMON printer identity: %s\n", serial.c_str());
    return {Identity::Read, ""};
}

RestartGuard::Answer RestartGuard::ask(Session& session, int deadlineSeconds) {
    using Clock = std::chrono::steady_clock;
    // The question's end bounds its own calls only: the job's calls keep their deadlines.
    struct QuestionTime {
        Clock::time_point& endBy;
        ~QuestionTime() { endBy = Clock::time_point{}; }
    } questionTime{questionEndBy_};
    questionEndBy_ = Clock::now() + std::chrono::seconds(deadlineSeconds);
    if (identityAsked_ && earlierRunElsewhere()) {
        return Answer::Unanswered;
    }
    logLine("ERROR: QMVMON job %s restarts a run whose outcome at the printer was unknown, asking the "
            "printer about its job %s\n",
            oneLine(jobId_).c_str(), oneLine(validUtf8(earlierJobId_)).c_str());
    int result = session.logIn();
    if (result != ResultCode::CODE_SUCCESS) {
        earlierRunNote_ = "login refused, error code : " + std::to_string(result);
        return Answer::Unanswered;
    }
    if (!identityAsked_) {
        // A USB printer tells who it is only in a session. A call that lost the link leaves the
        // question unasked, as a failed one.
        const IdentityRead identity = session.readIdentityOnLink();
        if (identity.identity == Identity::LinkLost) {
            questionFailure_ = "printer identity not read: " + identity.why;
            return Answer::Failed;
        }
        if (earlierRunElsewhere()) {
            session.closeSession();
            return Answer::Unanswered;
        }
    }
    JobStatus::type status{};
    for (;;) {
        result = session.jobStatus(earlierJobId_, status);
        // A job still under way at the printer may yet be completed or cancelled: asked again.
        const bool underWay = result == ResultCode::CODE_SUCCESS && status != JobStatus::COMPLETED &&
                              status != JobStatus::CANCELLED && status != JobStatus::FAILURE;
        if (!underWay || Clock::now() + kQuestionPause >= questionEndBy_) {
            break;
        }
        if (!waitUnlessCancelled(kQuestionPause)) {
            // The cancel's own end logs out.
            return Answer::Unanswered;
        }
    }
    logLine("ERROR: QMVMON getJobStatus of the earlier run: result %d, job state %d\n", result,
            static_cast<int>(status));
    session.closeSession();
    if (result == ResultCode::CODE_SUCCESS && status == JobStatus::COMPLETED) {
        return Answer::Completed;
    }
    if (result == ResultCode::CODE_SUCCESS &&
        (status == JobStatus::CANCELLED || status == JobStatus::FAILURE)) {
        return Answer::NotCompleted;
    }
    if (result == ResultCode::CODE_PRINT_JOBNOTFOUND) {
        // The printer had the earlier run's end, or may have had it: one that no longer knows the
        // job (restarted meanwhile) may have printed it before it forgot it.
        earlierRunNote_ = "job not found, error code : " + std::to_string(result) +
                          ": the printer no longer knows the earlier run, which it may have printed; a "
                          "second copy is possible";
    } else {
        earlierRunNote_ = result == ResultCode::CODE_SUCCESS
                              ? "still under way there, job state " + std::to_string(static_cast<int>(status))
                              : "getJobStatus refused, error code : " + std::to_string(result);
    }
    return Answer::Unanswered;
}

bool RestartGuard::earlierRunElsewhere() {
    if (!earlierPrinterNamed_ || earlierPrinter_.sameAs(printer_)) {
        return false;
    }
    const auto named = [](const CompletedJobs::Printer& printer) {
        return (printer.address.empty() ? std::string("an address the record could not keep")
                                        : oneLine(printer.address)) +
               " (serial number " +
               (printer.serial.empty() ? std::string("not read") : oneLine(printer.serial)) + ")";
    };
    earlierNotAsked_ = true;
    earlierRunNote_ = "it was held by the printer at " + named(earlierPrinter_) +
                      ", not known to be the one behind the queue now, at " + named(printer_) +
                      ": that printer may have printed it; a second copy is possible there";
    logLine("ERROR: QMVMON job %s restarts a run whose outcome at the printer was unknown, not asking: %s\n",
            oneLine(jobId_).c_str(), earlierRunNote_.c_str());
    return true;
}

RestartGuard::Settled RestartGuard::settle(Session& session, int deadlineSeconds) {
    Answer earlier = Answer::Unanswered;
    try {
        earlier = ask(session, deadlineSeconds);
    } catch (const std::exception& e) {
        if (cancelFlag != 0) {
            throw;
        }
        session.noteFailure(e);
        earlier = Answer::Failed;
        questionFailure_ = e.what();
    }
    if (cancelFlag != 0) {
        return {Next::Cancelled, ""};
    }
    if (earlier == Answer::Failed) {
        // Not a "no": the printer may hold the earlier run completed. The record stays, and the
        // job's retry asks again.
        logLine("ERROR: QMVMON the question about the earlier run failed: %s\n",
                oneLine(questionFailure_).c_str());
        return {Next::Failed, questionFailed(questionFailure_)};
    }
    if (earlier == Answer::Completed) {
        recordJob(CompletedJobs::Earlier::Outcome::Completed, "");
        return {Next::Done, ""};
    }
    if (earlier == Answer::NotCompleted) {
        logLine("ERROR: QMVMON the printer did not complete the earlier run, printing the job\n");
        // Its record, with any doubt it carries, goes once the audit line has told that.
        earlierNotCompleted_ = true;
    } else if (!earlierNotAsked_) {
        logLine("ERROR: QMVMON the printer did not say what became of the earlier run (%s), printing "
                "the job\n",
                oneLine(earlierRunNote_).c_str());
    }
    return {Next::Print, ""};
}

bool RestartGuard::askableBeforePassThrough(bool usb) {
    if (usb) {
        // Such a printer takes the job as it is, and no call.
        earlierNotAsked_ = true;
        earlierRunNote_ = "a USB printer in COMPAT or FORWARD mode cannot be asked about its job " +
                          oneLine(validUtf8(earlierJobId_)) +
                          ", which it may have printed; a second copy is possible";
        logLine(
            "ERROR: QMVMON job %s restarts a run whose outcome at the printer was unknown, not asking: %s\n",
            oneLine(jobId_).c_str(), earlierRunNote_.c_str());
        return false;
    }
    return !earlierRunElsewhere();
}

std::string RestartGuard::questionFailed(const std::string& why) {
    return "job failed, the question to the printer about the earlier run of the job (outcome unknown) "
           "failed, nothing printed: " +
           why;
}

void RestartGuard::recordJob(CompletedJobs::Earlier::Outcome outcome,
                             const std::string& printerJobId) noexcept {
    const bool completed = outcome == CompletedJobs::Earlier::Outcome::Completed;
    std::string problem;
    try {
        problem = completed ? records_.record(doubtToKeep()) : recordUnknownOutcome(printerJobId);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (!problem.empty()) {
        logLine(completed ? "ERROR: QMVMON completed job not recorded, a restart would print it again: %s\n"
                          : "ERROR: QMVMON job of unknown outcome not recorded, a restart would print it "
                            "without asking the printer: %s\n",
                oneLine(problem).c_str());
    }
}

std::string RestartGuard::recordUnknownOutcome(const std::string& printerJobId) const {
    if (!CompletedJobs::isPrinterName(printer_.address)) {
        logLine(
            "ERROR: QMVMON the printer's address is left out of the job's record (over %zu bytes, or not one "
            "line of UTF-8): a restart will not take a printer for the one that held the job\n",
            CompletedJobs::kMaxPrinterName);
    }
    return records_.recordUnknown(printerJobId, doubtToKeep(), printer_);
}

std::string RestartGuard::doubtToKeep() const {
    std::string doubt;
    if (!earlierRunNote_.empty()) {
        // The claim first: a doubt cut to its bound keeps it.
        doubt = std::string("a second copy is possible: a run of the job was printed again while ") +
                (earlierNotAsked_ ? "the printer that held the run before it was not asked ("
                                  : "the printer did not say what became of the run before it (") +
                earlierRunNote_ + ")";
    }
    if (!carriedDoubt_.empty()) {
        doubt += (doubt.empty() ? "" : "; ") + carriedDoubt_;
    }
    return CompletedJobs::fitDoubt(doubt);
}

void RestartGuard::recordEndAhead(const std::string& printerJobId) {
    // From the moment the printer has the job's end it may complete the job before this run hears
    // of it: whatever ends the run meanwhile (cupsd's kill, a power cut) leaves this record, and the
    // restart asks the printer. The run's end replaces or removes it.
    if (endRecorded_) {
        return;
    }
    std::string problem;
    try {
        problem = recordUnknownOutcome(printerJobId);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    endRecorded_ = problem.empty();
    if (!endRecorded_) {
        logLine("ERROR: QMVMON job's end not recorded ahead, a run ended before the printer answers it "
                "leaves no record: %s\n",
                oneLine(problem).c_str());
    }
}

std::string RestartGuard::atEnd(const RunEnd& run, const std::string& jobMessage) {
    // A record is written before the audit line and removed only after it: a run killed in between
    // leaves one of the two, and a restart asks the printer before it prints again.
    const bool completedAfterCancel = run.cancelled && run.finished;
    if (completedAfterCancel) {
        recordJob(CompletedJobs::Earlier::Outcome::Completed, "");
    }
    if (run.outcomeUnknown) {
        // A restart asks the printer first (the record of the job's end says so already).
        if (!endRecorded_) {
            recordJob(CompletedJobs::Earlier::Outcome::Unknown, run.printerJobId);
        }
    } else if (!completedAfterCancel &&
               (endRecorded_ || earlierNotCompleted_ ||
                (!earlierJobId_.empty() && (run.finished || run.passedThrough) && !run.cancelled))) {
        // The printer said what became of the job (cupsd now knows it too) or of its earlier run, or
        // this run printed a job whose earlier run was in doubt: nothing is left to ask once the
        // audit line says so.
        forget_ = true;
    }
    std::string message = jobMessage;
    if (!earlierRunNote_.empty()) {
        // What this run did, whatever the earlier one did.
        const char* const done = run.finished || run.passedThrough ? "printed again"
                                 : run.outcomeUnknown ? "sent again, its outcome at the printer unknown too"
                                                      : "not printed";
        const std::string note = std::string("restart of a job whose outcome at the printer was unknown, ") +
                                 done + ": " +
                                 (earlierNotAsked_ ? "the printer that held it was not asked ("
                                                   : "the printer did not say what became of it (") +
                                 earlierRunNote_ + ")";
        message = message.empty() ? note : note + "; " + message;
    }
    if (!carriedDoubt_.empty()) {
        // Whatever this run did, a run before it may have left a second copy that no audit line told.
        message +=
            (message.empty() ? "" : "; ") + std::string("an earlier run left a doubt: ") + carriedDoubt_;
    }
    return message;
}

void RestartGuard::afterAudit() const {
    if (forget_) {
        records_.forget();
    }
}
