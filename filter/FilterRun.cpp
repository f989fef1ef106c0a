#include "FilterRun.h"

#include "CupsMessages.h"
#include "CupsOptions.h"
#include "DeviceUri.h"
#include "JobAuditRecord.h"
#include "JobStatusQuery.h"
#include "JobTicket.h"
#include "PjlPaper.h"
#include "PrintManagementUtil.h"
#include "PrintMode.h"
#include "RestartGuard.h"
#include "SystemUtil.h"
#include "Utils.h"

#include <ProtocolLimits.h>

#include <cups/backend.h>
#include <thrift/protocol/TMultiplexedProtocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>
#include <thread>

const char* const FilterRun::kVersion = "V1.1.0-1+0";

namespace {

using qv::rpc::model::CancelReason;
using qv::rpc::model::JobStatus;
using qv::rpc::model::ResultCode;

constexpr int kMaxOfflineAnswers = 7;
constexpr std::chrono::milliseconds kOfflinePollInterval(100);
constexpr std::chrono::seconds kQueueRetryInterval(2);
// The short pause between calls that keeps a busy printer from being flooded.
constexpr std::chrono::microseconds kCallPause(10);
// The pause before each keep-alive while the printer is busy: short at first, as a printer often
// takes data again soon, doubling to the longest, so that a printer busy for minutes is sent a few
// keep-alives and status questions a second at most.
constexpr std::chrono::milliseconds kBusyPauseFirst(50);
constexpr std::chrono::milliseconds kBusyPauseLongest(500);

// cupsd kills a job that outlives JobKillDelay after the cancel (30 s by default, 5 s in some
// set-ups). It counts the delay in whole seconds, so at 5 its kill may come 4 s after its signal:
// from the signal to the filter's exit, the cancel takes at most this long.
constexpr std::chrono::milliseconds kCancelBudget(4000);
// Of that time, what follows the last call: closing the channels, the record, the audit line, the
// process's exit and cupsd seeing it, which on a busy machine took up to 0.55 s. The calls that
// end a cancelled job, and the pauses between them, share the rest.
constexpr std::chrono::milliseconds kEndWork(1000);
// Between two attempts at a call that ends a failed job (cancelPrint, the job's state), and after
// the user's cancel.
constexpr std::chrono::milliseconds kRetryPause(250);
constexpr std::chrono::milliseconds kRetryStep(50);
// At most this many attempts at a call that ends a failed job: a link that fails again and again
// is not asked on for the whole deadline.
constexpr int kMaxEndingAttempts = 3;
// A requestPrint under way when the user cancels may still be granted this long: the job it
// grants is then cancelled within the rest of the cancel's time. Past it the call is cut.
constexpr std::chrono::milliseconds kRequestGrace(2000);
// Tests shorten the job's call deadline (whole seconds, at most the standard 60) with this variable.
const char* const kCallDeadlineVariable = "QMVMON_CALL_DEADLINE";

const char* const kFirewallTable = "firewall";
const char* const kCupsCommandType = "application/vnd.cups-command";
const char* const kCommunicationFailure = "打印错误，通信异常，请检查打印机连接";

void pause(std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
}

// Waits the busy pause, then lengthens it for the next time; false when a cancel came meanwhile.
bool pauseWhileBusy(std::chrono::milliseconds& busyPause) {
    const std::chrono::milliseconds delay = busyPause;
    busyPause = std::min(busyPause * 2, kBusyPauseLongest);
    return waitUnlessCancelled(delay);
}

int callDeadlineSeconds() {
    const char* text = std::getenv(kCallDeadlineVariable);
    if (text == nullptr) {
        return PrintChannels::kCallTimeoutSeconds;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > PrintChannels::kCallTimeoutSeconds) {
        return PrintChannels::kCallTimeoutSeconds;
    }
    return static_cast<int>(value);
}

std::string argument(const char* text) {
    return text != nullptr ? text : "";
}

// The device URI for the log: a password in its user part is not written out.
std::string uriForLog(const std::string& uri) {
    const size_t schemeEnd = uri.find("://");
    if (schemeEnd == std::string::npos) {
        return uri;
    }
    const size_t authorityBegin = schemeEnd + 3;
    const size_t authorityEnd = std::min(uri.find_first_of("/?#", authorityBegin), uri.size());
    const size_t at = uri.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityBegin) {
        return uri;
    }
    const size_t colon = uri.find(':', authorityBegin);
    if (colon == std::string::npos || colon > at) {
        return uri;
    }
    return uri.substr(0, colon + 1) + "****" + uri.substr(at);
}

} // namespace

FilterRun::FilterRun(FilterSettings settings, char* arguments[], const char* jobFile)
    : settings_(std::move(settings)), queueName_(argument(arguments[0])), jobId_(argument(arguments[1])),
      user_(argument(arguments[2])), title_(argument(arguments[3])), copies_(argument(arguments[4])),
      options_(argument(arguments[5])), jobFile_(argument(jobFile)),
      // The queue as cupsd names it, with the job's words: a job-id used again after cupsd's job
      // history was reset is another job.
      restart_(jobId_,
               CompletedJobs::jobIdentity(argument(std::getenv("PRINTER")), jobId_, user_, title_, copies_,
                                          options_),
               std::getenv("CUPS_CACHEDIR")),
      securityUtil_(nullptr, settings_.builtinKey()) {}

FilterRun::~FilterRun() = default;

int FilterRun::execute() {
    logLine("ERROR: QMVMON printer : %s,job-id : %s,  user : %s, title : %s , copies : %s , options : %s\n",
            oneLine(queueName_).c_str(), oneLine(jobId_).c_str(), oneLine(user_).c_str(),
            oneLine(title_).c_str(), oneLine(copies_).c_str(), oneLine(options_).c_str());
    startTime_ = currentDateTimeText();
    if (!settings_.problems().empty()) {
        // Printing with the built-in key in place of the site's would fail at the printer with no
        // hint why: the job fails here and its last line names the file.
        std::string reasons;
        for (const std::string& problem : settings_.problems()) {
            reasons += (reasons.empty() ? "" : "; ") + problem;
        }
        fail("job failed, settings file " + settings_.source() + ": " + reasons);
    } else if (!jobFile_.empty() && std::freopen(jobFile_.c_str(), "rb", stdin) == nullptr) {
        const std::string reason = std::strerror(errno);
        logLine("ERROR: QMVMON cannot open the job file %s: %s\n", oneLine(jobFile_).c_str(), reason.c_str());
        fail("job failed, cannot open the job file: " + reason);
    } else {
        // The phases catch what the printer and the channels can throw; this is for the rest
        // (memory, library faults), which must end the run with its record all the same.
        try {
            runJob();
        } catch (const std::exception& e) {
            logLine("ERROR: QMVMON unexpected failure: %s\n", oneLine(e.what()).c_str());
            fail(std::string("job failed, ") + e.what());
        } catch (...) {
            logLine("ERROR: QMVMON unexpected failure\n");
            fail("job failed, unexpected failure");
        }
    }
    closeChannels();
    try {
        return writeFinalRecord();
    } catch (...) {
        return exitStatus();
    }
}

int FilterRun::exitStatus() const {
    // A job the printer completed is printed, whenever the cancel came: cupsd must not print it
    // again.
    if (jobFinished_) {
        return CUPS_BACKEND_OK;
    }
    return cancelFlag != 0 ? CUPS_BACKEND_CANCEL : exitCode_;
}

void FilterRun::runJob() {
    callDeadlineSeconds_ = callDeadlineSeconds();
    clients_ = std::make_shared<ClientFactory>(
        callDeadlineSeconds_, [this] { return cutNow(); }, [this] { return callEndBy(); });
    const char* uriText = std::getenv("DEVICE_URI");
    logLine("DEBUG: QMVMON device uri: %s\n", oneLine(uriForLog(argument(uriText))).c_str());
    driverName_ = argument(std::getenv("PRINTER_MAKE_AND_MODEL"));
    logLine("DEBUG: QMVMON driver Name : %s\n", oneLine(driverName_).c_str());

    const DeviceUri uri = DeviceUri::parse(uriText);
    if (!uri.valid) {
        logLine("ERROR: QMVMON device uri error: %s\n", oneLine(uri.error).c_str());
        fail("job failed, " + uri.error);
        return;
    }
    deviceAddress_ = uri.host;
    if (restart_.start(deviceAddress_) == RestartGuard::Start::Completed) {
        skipCompletedJob();
        return;
    }
    if (refuseCommandJob()) {
        return;
    }
    if (uri.usb) {
        usb_ = true;
        if (!pollUsbPrinter()) {
            return;
        }
        printMode_ = getMode_USB();
        if (printMode_ < 0) {
            fail("", "job failed, print mode not readable from the printer");
            return;
        }
    } else {
        printPort_ = uri.port;
        logLine("ERROR: device ip: %s, port: %d\n", oneLine(deviceAddress_).c_str(), printPort_);
        if (!detectNetworkMode()) {
            return;
        }
    }

    if (printMode_ > 0) {
        // A restart asks about its earlier run in every mode: the record does not know the mode.
        if (restart_.asksPrinter() && !settleEarlierRunBeforePassThrough()) {
            return;
        }
        passThrough();
    } else {
        printStandardJob();
    }
}

int FilterRun::finishAtPrinter(const std::string& ticket) {
    restart_.recordEndAhead(printUtil_.getJobId());
    channels_->dropReceived();
    return printUtil_.finishJobData(userUtil_.getToken(), ticket);
}

int FilterRun::logIn() {
    channels_->dropReceived();
    const int result = userUtil_.login(settings_.account(), settings_.password(), "");
    if (result != ResultCode::CODE_SUCCESS) {
        userUtil_.setToken("");
    }
    return result;
}

RestartGuard::IdentityRead FilterRun::readIdentityOnLink() {
    channels_->dropReceived();
    return restart_.readIdentity(deviceUtil_, userUtil_.getToken(), *this);
}

void FilterRun::reopen() {
    // A stream held by the call, or cut in a frame, carries no call again (recover throws).
    channels_->recover();
    linkFailed_ = false;
}

void FilterRun::skipCompletedJob() {
    // cupsd keeps a job canceled whatever the filter said, so a user may restart one the printer
    // had completed: its data goes nowhere, and cupsd now sees it completed.
    logLine("ERROR: QMVMON job %s was completed by the printer before this restart, not printed again\n",
            oneLine(jobId_).c_str());
    char discarded[65536];
    while (std::fread(discarded, 1, sizeof discarded, stdin) > 0) {
    }
    jobMessage_ = RestartGuard::kCompletedBefore;
}

int FilterRun::jobStatus(const std::string& printerJobId, JobStatus::type& status) {
    channels_->dropReceived();
    return queryJobStatus(*channels_->printManagementClient(), userUtil_.getToken(), printerJobId, status);
}

void FilterRun::closeSession() noexcept {
    logOut();
    userUtil_.setToken("");
}

bool FilterRun::settleEarlierRun() {
    const RestartGuard::Settled settled = restart_.settle(*this, callDeadlineSeconds_);
    switch (settled.next) {
    case RestartGuard::Next::Print:
        return true;
    case RestartGuard::Next::Done:
        skipCompletedJob();
        return false;
    case RestartGuard::Next::Failed:
        fail(settled.jobMessage, kCommunicationFailure);
        return false;
    case RestartGuard::Next::Cancelled:
        endCancelled();
        return false;
    }
    return false;
}

bool FilterRun::settleEarlierRunBeforePassThrough() {
    if (!restart_.askableBeforePassThrough(usb_)) {
        return true;
    }
    // The job's data goes through the queue's backend; the question goes to the command port.
    channels_ = std::make_unique<PrintChannels>(PrintChannels::Kind::Tcp, deviceAddress_,
                                                settings_.builtinKey(), clients_);
    try {
        channels_->openCommandChannel();
        userUtil_ = UserUtil(channels_->userClient());
        deviceUtil_ = DeviceUtil(channels_->deviceClient());
        return settleEarlierRun();
    } catch (const std::exception& e) {
        noteFailure(e);
        if (cancelFlag != 0) {
            logLine("DEBUG: QMVMON call cut by the cancel: %s\n", oneLine(e.what()).c_str());
            endCancelled();
            return false;
        }
        logLine("ERROR: QMVMON the printer's command port could not be asked about the earlier run: %s\n",
                oneLine(e.what()).c_str());
        fail(RestartGuard::questionFailed(e.what()), kCommunicationFailure);
        return false;
    }
}

bool FilterRun::refuseCommandJob() {
    // cupsd names the job's type as it took it. A CUPS command file (self-test page, cleaning) is
    // no print data: the printer takes no commands over its secured channel, and nothing of the job
    // may go to it in the clear either, whatever its print mode.
    const std::string type = argument(std::getenv("CONTENT_TYPE"));
    if (strcasecmp(type.c_str(), kCupsCommandType) != 0) {
        return false;
    }
    logLine("ERROR: QMVMON job type %s refused, nothing sent to the printer\n", type.c_str());
    fail("job failed, printer commands are not supported by a secure printer, nothing was sent");
    return true;
}

bool FilterRun::pollUsbPrinter() {
    int offlineAnswers = 0;
    // A cancel ends the poll before its next question: each one waits for the backend up to 1 s.
    if (cancelFlag != 0) {
        endCancelled();
        return false;
    }
    UsbPrinterState state = getPrinterStatus();
    while (state == UsbPrinterState::OFFLINE) {
        if (++offlineAnswers == kMaxOfflineAnswers) {
            logLine("ERROR: QMVMON printer status offline.\n");
            jobMessage_ = "job failed, printer status offline, retry later.";
            cause_ = jobMessage_;
            exitCode_ = CUPS_BACKEND_RETRY;
            return false;
        }
        if (!waitUnlessCancelled(kOfflinePollInterval)) {
            endCancelled();
            return false;
        }
        state = getPrinterStatus();
    }
    if (cancelFlag != 0) {
        endCancelled();
        return false;
    }
    if (state == UsbPrinterState::NO_DEVICE_ID) {
        fail("", "job failed, printer status not readable from the printer");
        return false;
    }
    if (state != UsbPrinterState::ONLINE) {
        logLine("ERROR: QMVMON printer status error, but ignored.\n");
    }
    return true;
}

bool FilterRun::detectNetworkMode() {
    try {
        using apache::thrift::protocol::TMultiplexedProtocol;
        const FilterSettings::Key& key = settings_.builtinKey();
        const auto transport = PrintChannels::tcpSecurityTransport(
            deviceAddress_, PrintChannels::kCommandPort, key.data(), static_cast<uint32_t>(key.size()));
        const auto protocol = qv::rpc::ProtocolLimits::binaryProtocol(transport);
        const auto systemProtocol = std::make_shared<TMultiplexedProtocol>(protocol, "SystemService");
        const auto userProtocol = std::make_shared<TMultiplexedProtocol>(protocol, "UserService");
        const auto deviceProtocol = std::make_shared<TMultiplexedProtocol>(protocol, "DeviceService");
        qv::rpc::ProtocolLimits::apply(*systemProtocol);
        qv::rpc::ProtocolLimits::apply(*userProtocol);
        qv::rpc::ProtocolLimits::apply(*deviceProtocol);
        SystemUtil systemUtil(clients_->make<qv::rpc::SystemServerClient>(systemProtocol, transport));
        UserUtil userUtil(clients_->make<qv::rpc::UserServerClient>(userProtocol, transport));
        DeviceUtil deviceUtil(clients_->make<qv::rpc::DeviceServerClient>(
            deviceProtocol, transport, RestartGuard::kIdentityTimeoutSeconds));

        if (cancelFlag != 0) {
            endCancelled();
            return false;
        }
        transport->open();
        int result = systemUtil.getVersion();
        if (result != ResultCode::CODE_SUCCESS) {
            logLine("ERROR: QMVMON getVersion failed\n");
            transport->close();
            fail("job failed, getVersion failed, error code : " + std::to_string(result));
            return false;
        }
        result = userUtil.login(settings_.account(), settings_.password(), "");
        if (result != ResultCode::CODE_SUCCESS) {
            logLine("ERROR: QMVMON control channel login failed\n");
            transport->close();
            fail("job failed, login failed, error code : " + std::to_string(result));
            return false;
        }
        logLine("ERROR: QMVMON control channel login now\n");
        std::string table;
        result = systemUtil.exportTableData(userUtil.getToken(), kFirewallTable, table);
        if (result != ResultCode::CODE_SUCCESS) {
            logLine("ERROR: QMVMON exportTableData failed\n");
            transport->close();
            fail("job failed, exportTableData failed, error code : " + std::to_string(result));
            return false;
        }
        logLine("ERROR: QMVMON exportTableData success\n");
        printMode_ = static_cast<int>(getMode_Net(table));
        // The printer's identity, in the session open already: a record of this job's unknown
        // outcome names it, and a restart asks only that printer. The link ends here, so the job
        // goes on whatever the call left, having waited for it no longer than its short bound.
        struct ModeCheckLink : RestartGuard::IdentityLink {
            // A call left behind closes the link itself.
            bool heldByCall = false;
            void noteFailure(const std::exception& failure) noexcept override {
                heldByCall = dynamic_cast<const qv::rpc::SyncServiceClient::LeftBehind*>(&failure) != nullptr;
            }
            void reopen() override {}
        } link;
        if (printMode_ == static_cast<int>(PrintMode::STANDARD) || restart_.asksPrinter()) {
            restart_.readIdentity(deviceUtil, userUtil.getToken(), link);
        }
        if (!link.heldByCall) {
            transport->close();
        }

        if (printMode_ == static_cast<int>(PrintMode::STANDARD)) {
            logLine("DEBUG: printer system version: %s\n", oneLine(systemUtil.getServerVersion()).c_str());
            oldSystem_ = systemUtil.checkSystemVersion() == 1;
        }
        return true;
    } catch (const std::exception& e) {
        if (cancelFlag != 0) {
            // The call under way was cut by the cancel, or none was sent after it.
            logLine("DEBUG: QMVMON call cut by the cancel: %s\n", oneLine(e.what()).c_str());
            endCancelled();
            return false;
        }
        failOnException(Scope::Init, e.what());
    } catch (...) {
        failOnException(Scope::Init, "unexpected failure");
    }
    return false;
}

bool FilterRun::readBlock(size_t& length) {
    // One buffer serves every read (its capacity stays) and is sent as the block itself.
    buffer_.assign(kBlockSize, '\0');
    length = std::fread(&buffer_[0], 1, kBlockSize, stdin);
    buffer_.resize(length);
    byteTotal_ += static_cast<int64_t>(length);
    if (std::ferror(stdin)) {
        // A job cut short by a broken input is not a finished job.
        logLine("ERROR: QMVMON read data error: %s\n", std::strerror(errno));
        readFailed_ = true;
        fail("job failed, read data error");
        return false;
    }
    if (length < 1) {
        logLine("DEBUG: QMVMON read data size < 0, send data finished\n");
        exitCode_ = CUPS_BACKEND_OK;
        return false;
    }
    return true;
}

void FilterRun::passThrough() {
    size_t length = 0;
    while (readBlock(length)) {
        if (std::fwrite(buffer_.data(), 1, length, stdout) < length) {
            logLine("ERROR: QMVMON send data size < 0, send data error\n");
            fail("", "job failed, send data error");
            return;
        }
    }
    if (!readFailed_ && std::fflush(stdout) != 0) {
        logLine("ERROR: QMVMON send data size < 0, send data error\n");
        fail("", "job failed, send data error");
        return;
    }
    failEmptyJob();
    passedThrough_ = exitCode_ == CUPS_BACKEND_OK && cancelFlag == 0;
}

void FilterRun::failEmptyJob() {
    // The filter before this one failed (a format the queue takes but cannot convert) or the job
    // was empty: the printer got nothing, which is no printed job.
    if (byteTotal_ == 0 && exitCode_ == CUPS_BACKEND_OK) {
        logLine("ERROR: QMVMON the job holds no data, nothing was printed\n");
        fail("job failed, the job holds no data, nothing was printed");
    }
}

void FilterRun::printStandardJob() {
    if (oldSystem_) {
        printPort_ = PrintChannels::kTcpPrintPort;
    }
    channels_ =
        std::make_unique<PrintChannels>(oldSystem_ ? PrintChannels::Kind::Tcp : PrintChannels::Kind::InBand,
                                        deviceAddress_, settings_.builtinKey(), clients_);
    if (!usb_) {
        channels_->allowCommandPort();
    }
    logLine("DEBUG: QMVMON job %s start\n", oneLine(jobId_).c_str());
    try {
        channels_->openCommandChannel();
        userUtil_ = UserUtil(channels_->userClient());
        securityUtil_ = SecurityUtil(channels_->securityClient(), settings_.builtinKey());
        deviceUtil_ = DeviceUtil(channels_->deviceClient());
        if (restart_.asksPrinter() && !settleEarlierRun()) {
            return;
        }
        submitJob();
    } catch (const std::exception& e) {
        noteFailure(e);
        onJobException(e.what());
    } catch (...) {
        linkFailed_ = true;
        onJobException("unexpected failure");
    }
}

void FilterRun::noteFailure(const std::exception& failure) noexcept {
    linkFailed_ = true;
    if (dynamic_cast<const qv::rpc::SyncServiceClient::LeftBehind*>(&failure) != nullptr && channels_) {
        // Its worker still sends from and reads into that link's buffers.
        logLine("ERROR: QMVMON a call was left behind on its link, which is given up\n");
        channels_->leaveBehind();
    }
}

void FilterRun::onJobException(const std::string& text) noexcept {
    try {
        if (cancelFlag != 0) {
            logLine("DEBUG: QMVMON call cut by the cancel: %s\n", oneLine(text).c_str());
            endCancelled();
            return;
        }
        failOnException(Scope::Job, text);
    } catch (...) {
        fail(kCommunicationFailure);
    }
    abandonJob();
}

bool FilterRun::withinCancelBudget() noexcept {
    return std::chrono::steady_clock::now() < cancelCallsEnd();
}

std::chrono::steady_clock::time_point FilterRun::cancelCallsEnd() {
    return cancelStart() + (kCancelBudget - kEndWork);
}

std::chrono::steady_clock::time_point FilterRun::cancelStart() {
    if (cancelStart_ == std::chrono::steady_clock::time_point{} && cancelFlag != 0) {
        const auto signalled = cancelSignalledAt();
        cancelStart_ = signalled != std::chrono::steady_clock::time_point{}
                           ? signalled
                           : std::chrono::steady_clock::now();
    }
    return cancelStart_;
}

bool FilterRun::cutNow() {
    if (cancelFlag == 0 || endingCancel_) {
        return false;
    }
    return !requestInFlight_ || std::chrono::steady_clock::now() >= cancelStart() + kRequestGrace;
}

std::chrono::steady_clock::time_point FilterRun::callEndBy() {
    // Every call that ends a cancelled job ends with the cancel's time, however long its own
    // deadline: cupsd kills the filter not long after. The question about an earlier run is one
    // call's time in all.
    return endingCancel_ ? cancelCallsEnd() : restart_.questionEndBy();
}

void FilterRun::endCancelled() noexcept {
    try {
        cancelStart();
        endingCancel_ = true;
        jobMessage_ = "user cancel";
        logLine("ERROR: QMVMON user cancel\n");
        cupsJobMessage("打印已取消");
        if (!channels_ || userUtil_.getToken().empty()) {
            // No session at the printer yet: nothing there to end.
            return;
        }
        const bool heldJob = jobGranted_ && !jobFinished_ && !jobCancelled_ &&
                             lastSubmitResult_ != ResultCode::CODE_PRINT_JOBNOTFOUND;
        CancelAnswer answer = CancelAnswer::Unreached;
        if (heldJob && withinCancelBudget()) {
            answer = cancelAtPrinter(CancelReason::USERCANCEL);
        }
        if (heldJob && answer == CancelAnswer::Refused && withinCancelBudget()) {
            // A printer that refuses the cancel may have finished the job meanwhile (a cut
            // finishJobData it had taken): its own state decides.
            const JobState state = askJobState();
            if (state == JobState::Completed) {
                logLine("ERROR: QMVMON the printer had completed the job before the cancel\n");
                jobFinished_ = true;
            } else if (state == JobState::Cancelled) {
                jobCancelled_ = true;
            }
        }
        if (heldJob && !jobFinished_ && !jobCancelled_) {
            logLine("ERROR: QMVMON the printer did not say what became of the cancelled job\n");
            outcomeUnknown_ = true;
        }
        if (jobCancelled_ && !linkFailed_ && withinCancelBudget()) {
            // The ticket still goes with the cancelled job where its link is whole.
            const std::string ticket = buildJobTicket(
                byteTotal_, copies_, user_, jobId_, title_, usb_ ? kPrintServerUsb : kPrintServerNetwork,
                printPort_, queueName_, driverName_, paperName_, options_);
            try {
                if (finishAtPrinter(ticket) == ResultCode::CODE_SUCCESS) {
                    logLine("DEBUG: QMVMON finishJobData success\n");
                }
            } catch (const std::exception& e) {
                noteFailure(e);
                logLine("ERROR: QMVMON finishJobData of the cancelled job failed: %s\n",
                        oneLine(e.what()).c_str());
            }
        }
        if (withinCancelBudget()) {
            logOut();
        }
    } catch (...) {
        // The audit line follows whatever happened here.
    }
}

void FilterRun::abandonJob() noexcept {
    // The link failed with part of the job at the printer, which must not print it. A job the
    // printer finished, cancelled or dropped itself is left as it is.
    if (jobGranted_ && !jobFinished_ && !jobCancelled_ &&
        lastSubmitResult_ != ResultCode::CODE_PRINT_JOBNOTFOUND) {
        cancelAtPrinter(CancelReason::IOEXCEPTION);
    }
}

void FilterRun::submitJob() {
    for (;;) {
        if (cancelFlag != 0) {
            // Not one block more: the job ends at the printer now.
            endCancelled();
            return;
        }
        size_t length = 0;
        if (!readBlock(length)) {
            if (lastSubmitResult_ == ResultCode::CODE_PRINT_JOBNOTFOUND) {
                // The printer dropped the job: there is nothing left to end there.
                return;
            }
            endJob();
            return;
        }
        if (lastSubmitResult_ == ResultCode::CODE_PRINT_JOBNOTFOUND) {
            pause(kCallPause);
            continue;
        }
        if (firstBlock_) {
            const Next next = setUpFirstBlock(length);
            if (next == Next::Close) {
                return;
            }
            if (next == Next::EndJob || cancelFlag != 0) {
                endJob();
                return;
            }
        }
        if (sendBlock() == Next::EndJob) {
            endJob();
            return;
        }
    }
}

FilterRun::Next FilterRun::setUpFirstBlock(size_t length) {
    paperName_ = findPjlPaperName(buffer_.data(), length);
    if (!paperName_.empty()) {
        logLine("ERROR: QMVMON @PJL SET PAPER=%s\n", oneLine(paperName_).c_str());
    }

    channels_->dropReceived();
    int result = userUtil_.login(settings_.account(), settings_.password(), "");
    if (result != ResultCode::CODE_SUCCESS) {
        logLine("ERROR: QMVMON login failed\n");
        fail("job failed, login failed, error code : " + std::to_string(result));
        return Next::Close;
    }
    logLine("DEBUG: QMVMON  defaultUser login\n");
    pause(kCallPause);
    if (!restart_.identityAsked()) {
        const RestartGuard::IdentityRead identity = readIdentityOnLink();
        if (identity.identity == RestartGuard::Identity::LinkLost) {
            // The job's one stream: its next call could only wait behind the late answer.
            fail("job failed, printer identity not read: " + identity.why + ", nothing printed",
                 kCommunicationFailure);
            return Next::Close;
        }
        pause(kCallPause);
    }

    channels_->dropReceived();
    result = securityUtil_.getSecuritySetting(userUtil_.getToken());
    if (result != ResultCode::CODE_SUCCESS) {
        logLine("ERROR: QMVMON getSecuritySetting failed\n");
        fail("job failed, getSecuritySetting failed, error code : " + std::to_string(result));
        return Next::Close;
    }
    logLine("DEBUG: QMVMON getSecuritySetting success\n");
    pause(kCallPause);

    channels_->openPrintChannel(securityUtil_.getPrintKey(),
                                static_cast<uint32_t>(securityUtil_.getPrintKeyLen()));
    printUtil_ = PrintUtil(channels_->printClient());

    for (;;) {
        channels_->dropReceived();
        requestInFlight_ = true;
        try {
            result = printUtil_.requestPrint(userUtil_.getToken());
        } catch (...) {
            // The printer may grant it all the same, once it has read it.
            requestInFlight_ = false;
            requestCut_ = cancelFlag != 0;
            throw;
        }
        requestInFlight_ = false;
        if (result == ResultCode::CODE_SUCCESS) {
            jobGranted_ = true;
            break;
        }
        if (result != ResultCode::CODE_OUTOFSERVICE) {
            logLine("ERROR: QMVMON requestPrint failed\n");
            fail("job failed, requestPrint failed, error code : " + std::to_string(result));
            return Next::Close;
        }
        logLine("DEBUG: QMVMON requestPrint return CODE_OUTOFSERVICE\n");
        showState(alertText("排队中，打印机忙"));
        if (!waitUnlessCancelled(kQueueRetryInterval)) {
            cupsJobMessage("用户取消打印");
            jobMessage_ = "job canceled";
            exitCode_ = CUPS_BACKEND_OK;
            return Next::EndJob;
        }
    }
    logLine("DEBUG: QMVMON requestPrint success\n");
    pause(kCallPause);
    return Next::ReadBlock;
}

FilterRun::Next FilterRun::sendBlock() {
    static const std::string kEmptyBlock;
    int64_t keepAlives = 0;
    // While the block waits, the pause before the next keep-alive.
    std::chrono::milliseconds busyPause = kBusyPauseFirst;
    for (;;) {
        const int64_t index = blockIndex_ + keepAlives;
        channels_->dropReceived();
        int result = printUtil_.submitJobData(userUtil_.getToken(), printUtil_.getJobId(), index, buffer_);
        if (result == ResultCode::CODE_SUCCESS) {
            logLine("DEBUG: QMVMON submitJobData success block %lld\n", static_cast<long long>(index));
            blockIndex_ = index + 1;
            pause(kCallPause);
            firstBlock_ = false;
            return Next::ReadBlock;
        }
        if (result == ResultCode::CODE_PRINT_EAGAIN) {
            // Busy: empty blocks keep the job alive until the printer takes data again.
            while (result == ResultCode::CODE_PRINT_EAGAIN) {
                if (cancelFlag != 0) {
                    jobMessage_ = "job canceled";
                    cupsJobMessage("用户取消打印");
                    exitCode_ = CUPS_BACKEND_OK;
                    return Next::EndJob;
                }
                showState(alertText("打印中"));
                if (!pauseWhileBusy(busyPause)) {
                    continue;
                }
                channels_->dropReceived();
                result =
                    printUtil_.submitJobData(userUtil_.getToken(), printUtil_.getJobId(), index, kEmptyBlock);
            }
            if (result == ResultCode::CODE_SUCCESS) {
                logLine("DEBUG: QMVMON submitJobData success zero block %lld\n",
                        static_cast<long long>(index));
                ++keepAlives;
                continue;
            }
            if (result != ResultCode::CODE_PRINT_JOBNOTFOUND) {
                logLine("ERROR: QMVMON submitJobData failed\n");
                cupsJobMessage("submitJobData failed");
                fail("job failed, submitJobData failed, error code : " + std::to_string(result));
                return Next::EndJob;
            }
        }
        if (result == ResultCode::CODE_PRINT_JOBNOTFOUND) {
            // Cancelled at the printer: the rest of the input is read and dropped.
            logLine("ERROR: QMVMON submitJobData failed, print server cancel\n");
            cupsJobMessage("打印机端取消打印");
            jobMessage_ = "print server cancel, return code : " + std::to_string(result);
            lastSubmitResult_ = result;
            blockIndex_ = index;
            pause(kCallPause);
            firstBlock_ = false;
            return Next::ReadBlock;
        }
        logLine("ERROR: QMVMON submitJobData failed\n");
        fail("job failed, submitJobData failed, error code : " + std::to_string(result));
        return Next::EndJob;
    }
}

void FilterRun::endJob() {
    if (cancelFlag != 0) {
        endCancelled();
        return;
    }
    // An input that ended (or broke) before its first block opened no job at the printer.
    if (!channels_ || !channels_->hasPrintChannel()) {
        failEmptyJob();
        return;
    }
    const std::string ticket = buildJobTicket(byteTotal_, copies_, user_, jobId_, title_,
                                              usb_ ? kPrintServerUsb : kPrintServerNetwork, printPort_,
                                              queueName_, driverName_, paperName_, options_);
    const bool failed = exitCode_ != CUPS_BACKEND_OK;
    if (failed && cancelAtPrinter(readFailed_ ? CancelReason::IOEXCEPTION : CancelReason::UNKNOWN) !=
                      CancelAnswer::Taken) {
        // Finishing a job the printer still holds would print the part it has.
        logLine("ERROR: QMVMON failed job not cancelled at the printer, not finished either\n");
        logOut();
        return;
    }

    int result = 0;
    try {
        result = finishAtPrinter(ticket);
    } catch (const std::exception& e) {
        noteFailure(e);
        if (failed || cancelFlag != 0) {
            throw;
        }
        // The printer may have taken the end before the link failed: its own state decides.
        logLine("ERROR: QMVMON finishJobData reply lost (%s), asking the printer for the job's state\n",
                oneLine(e.what()).c_str());
        const JobState state = askJobState();
        if (cancelFlag != 0) {
            endCancelled();
            return;
        }
        if (state == JobState::Completed) {
            logLine("ERROR: QMVMON the printer completed the job\n");
            jobFinished_ = true;
        } else if (state == JobState::Cancelled ||
                   (state == JobState::NotCompleted &&
                    cancelAtPrinter(CancelReason::IOEXCEPTION) == CancelAnswer::Taken)) {
            logLine("ERROR: QMVMON the printer did not complete the job\n");
            fail(kCommunicationFailure);
            return;
        } else {
            // Not cancelled there either: it may still complete the job.
            logLine("ERROR: QMVMON the printer did not say what became of the job\n");
            outcomeUnknown_ = true;
            fail("job failed, finishJobData not answered, the job's outcome at the printer is unknown",
                 kCommunicationFailure);
            return;
        }
        logOut();
        return;
    }
    if (result == ResultCode::CODE_SUCCESS) {
        logLine("DEBUG: QMVMON finishJobData success\n");
        jobFinished_ = !failed;
    } else if (!failed) {
        // A job the printer did not finish is no printed job: it stays for cupsd to retry, and the
        // printer drops what it holds so that the retry prints it once.
        logLine("ERROR: QMVMON finishJobData failed\n");
        fail("job failed, finishJobData failed, error code : " + std::to_string(result));
        cancelAtPrinter(CancelReason::UNKNOWN);
    }
    pause(kCallPause);
    logOut();
}

FilterRun::CancelAnswer FilterRun::cancelAtPrinter(CancelReason::type reason) noexcept {
    // In-band, the late answer to a failed call may come first and fail this one: it is asked again
    // on a new link, a few times within the call deadline (after a user's cancel, within what is
    // left of its time).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(callDeadlineSeconds_);
    for (int attempt = 1;; ++attempt) {
        try {
            if (linkFailed_) {
                channels_->recover();
            }
            channels_->dropReceived();
            const int result = PrintManagementUtil(channels_->printManagementClient())
                                   .cancelPrint(userUtil_.getToken(), printUtil_.getJobId(), reason);
            jobCancelled_ = result == ResultCode::CODE_SUCCESS;
            if (!jobCancelled_) {
                logLine("ERROR: QMVMON cancelPrint failed, error code : %d\n", result);
                return CancelAnswer::Refused;
            }
            return CancelAnswer::Taken;
        } catch (const PrintChannels::LinkGone& e) {
            logLine("ERROR: QMVMON cancelPrint not sent: %s\n", oneLine(e.what()).c_str());
            return CancelAnswer::Unreached;
        } catch (const std::exception& e) {
            noteFailure(e);
            if (attempt == 1) {
                logLine("ERROR: QMVMON cancelPrint failed: %s\n", oneLine(e.what()).c_str());
            }
        }
        if (attempt >= kMaxEndingAttempts || !tryAgainBefore(until)) {
            logLine("ERROR: QMVMON cancelPrint given up after %d attempts\n", attempt);
            return CancelAnswer::Unreached;
        }
    }
}

bool FilterRun::tryAgainBefore(std::chrono::steady_clock::time_point until) noexcept {
    using std::chrono::steady_clock;
    // In the job end of a cancel, its own time bounds the attempts; elsewhere a cancel ends them,
    // and the job end of the cancel takes over.
    const bool endingCancel = endingCancel_;
    // No pause runs past the cancel's time: what is left of it belongs to the run's end.
    auto pauseUntil = std::min(steady_clock::now() + kRetryPause, until);
    if (endingCancel) {
        pauseUntil = std::min(pauseUntil, cancelCallsEnd());
    }
    for (auto now = steady_clock::now(); now < pauseUntil && (endingCancel || cancelFlag == 0);
         now = steady_clock::now()) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(kRetryStep, pauseUntil - now));
    }
    if (endingCancel) {
        return withinCancelBudget();
    }
    return cancelFlag == 0 && steady_clock::now() < until;
}

FilterRun::JobState FilterRun::askJobState() noexcept {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(callDeadlineSeconds_);
    for (int attempt = 1;; ++attempt) {
        try {
            // A failed call closes its link; a printer on the network is asked on its command port.
            channels_->recover();
            channels_->dropReceived();
            JobStatus::type status{};
            const int result = queryJobStatus(*channels_->jobStateClient(), userUtil_.getToken(),
                                              printUtil_.getJobId(), status);
            if (result == ResultCode::CODE_SUCCESS && status == JobStatus::COMPLETED) {
                return JobState::Completed;
            }
            logLine("ERROR: QMVMON getJobStatus: result %d, job state %d\n", result,
                    static_cast<int>(status));
            if (result != ResultCode::CODE_SUCCESS) {
                // An error answer says nothing of the job: a printer restarted meanwhile knows
                // neither the session nor the job, and may have completed it first.
                return JobState::Unknown;
            }
            // Cancelled, failed, or still under way: not completed yet.
            return status == JobStatus::CANCELLED ? JobState::Cancelled : JobState::NotCompleted;
        } catch (const PrintChannels::LinkGone& e) {
            logLine("ERROR: QMVMON getJobStatus not sent: %s\n", oneLine(e.what()).c_str());
            return JobState::Unknown;
        } catch (const std::exception& e) {
            noteFailure(e);
            if (attempt == 1) {
                logLine("ERROR: QMVMON getJobStatus failed: %s\n", oneLine(e.what()).c_str());
            }
        }
        if (!tryAgainBefore(until)) {
            return JobState::Unknown;
        }
    }
}

void FilterRun::logOut() noexcept {
    try {
        if (linkFailed_) {
            channels_->recover();
        }
        UserUtil user(channels_->userClient());
        user.setToken(userUtil_.getToken());
        channels_->dropReceived();
        if (user.logout() == ResultCode::CODE_SUCCESS) {
            logLine("DEBUG: QMVMON defaultUser logout\n");
        }
    } catch (const std::exception& e) {
        noteFailure(e);
        // The session ends with the printer's own time-out.
        logLine("ERROR: QMVMON logout failed, the job's outcome stands: %s\n", oneLine(e.what()).c_str());
    }
}

void FilterRun::showState(std::string state) {
    // CUPS keeps showing the last message; the same one again only fills error_log, which cupsd
    // rotates at MaxLogSize, taking earlier jobs' audit lines with it.
    if (state != shownState_) {
        cupsJobMessage(state);
        shownState_ = std::move(state);
    }
}

std::string FilterRun::alertText(const char* head) {
    std::string text = head;
    channels_->dropReceived();
    if (deviceUtil_.getPrinterStatus("") == ResultCode::CODE_SUCCESS) {
        for (const auto code : deviceUtil_.printerErrorCode) {
            text += "，";
            text += DeviceUtil::alertText(code);
        }
    }
    return text;
}

void FilterRun::fail(const std::string& jobMessage, const std::string& cause) {
    jobMessage_ = jobMessage;
    cause_ = cause.empty() ? jobMessage : cause;
    exitCode_ = CUPS_BACKEND_FAILED;
}

void FilterRun::failOnException(Scope scope, const std::string& text) {
    const std::string line = oneLine(text);
    if (scope == Scope::Init) {
        logLine("ERROR: QMVMON init catch %s\n", line.c_str());
        fail("job failed, " + text);
        return;
    }
    // The message for the user is the run's last line (writeFinalRecord), written once.
    if (text.find("IOError") != std::string::npos) {
        fail(kCommunicationFailure);
        return;
    }
    logLine("ERROR: 打印错误，请检查打印机。%s\n", line.c_str());
    fail("job failed, " + text, "打印错误，" + text);
}

void FilterRun::closeChannels() noexcept {
    if (channels_) {
        channels_->close();
    }
}

int FilterRun::writeFinalRecord() {
    const int exitStatus = this->exitStatus();
    if (cancelFlag != 0) {
        // What the printer said of the job, for whoever reads the audit.
        if (jobFinished_) {
            jobMessage_ = "user cancel after the printer had completed the job";
        } else if (requestCut_ && !jobGranted_) {
            jobMessage_ = "user cancel, the printer may hold an empty job";
        } else if (outcomeUnknown_) {
            jobMessage_ = "user cancel, the job's outcome at the printer is unknown";
        }
    }
    RestartGuard::RunEnd end;
    end.cancelled = cancelFlag != 0;
    end.finished = jobFinished_;
    end.passedThrough = passedThrough_;
    end.outcomeUnknown = outcomeUnknown_;
    end.printerJobId = printUtil_.getJobId();
    jobMessage_ = restart_.atEnd(end, jobMessage_);
    // Named by how the job ends: a cancelled job is no completed one.
    logLine("ERROR: QMVMON job %s end, %s\n", oneLine(jobId_).c_str(), jobStateText(exitStatus).c_str());
    JobAuditRecord record;
    const std::string endTime = currentDateTimeText();

    record.copies = copies_;
    record.deviceIp = deviceAddress_;
    record.deviceName = queueName_;
    record.jobName = title_;
    record.jobID = jobId_;
    record.jobInfo = jobMessage_;
    record.beginTime = startTime_;
    record.endTime = endTime;
    record.result = jobStateText(exitStatus);
    record.clientName = localHostName();

    const CupsOptions options(options_);
    if (const char* pageSize = options.get("PageSize")) {
        logLine("ERROR: PageSize: %s\n", oneLine(pageSize).c_str());
        record.paperType = pageSize;
    } else {
        record.paperType = "A4";
    }
    if (const char* colorModel = options.get("ColorModel")) {
        logLine("ERROR: ColorModel: %s\n", oneLine(colorModel).c_str());
    }
    record.color =
        options.contains("ColorModel", "RGB") || options.contains("ColorModel", "CMYK") ? "1" : "0";
    if (const char* duplex = options.get("Duplex")) {
        logLine("ERROR: Duplex: %s\n", oneLine(duplex).c_str());
    }
    record.duplex = options.contains("Duplex", "DuplexNoTumble") || options.contains("Duplex", "DuplexTumble")
                        ? "1"
                        : "0";
    record.collate = options.get("Collate") != nullptr ? "1" : "0";

    std::string ip;
    std::string mac;
    // No usable interface leaves the texts empty: unknown, as a failed lookup.
    const bool found = getLocalAddress(ip, mac) == 0;
    record.clientIp = found && !ip.empty() ? ip : "unknown";
    record.clientMac = found && !mac.empty() ? mac : "unknown";
    logLine("ERROR: QMVMON IP : %s\n", ip.c_str());
    logLine("ERROR: QMVMON MAC : %s\n", mac.c_str());

    printAuditRecord(record);
    restart_.afterAudit();
    // CUPS shows a stopped queue's last message: it names why the job failed, in one line.
    if ((exitStatus == CUPS_BACKEND_FAILED || exitStatus == CUPS_BACKEND_RETRY) && !cause_.empty()) {
        cupsJobMessage(cause_);
    }
    return exitStatus;
}
