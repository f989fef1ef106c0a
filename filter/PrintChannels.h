#ifndef QMVMON_PRINTCHANNELS_H
#define QMVMON_PRINTCHANNELS_H

#include "FilterSettings.h"
#include "Utils.h"

#include <DeviceService.h>
#include <PrintManagementService.h>
#include <PrintService.h>
#include <SecurityService.h>
#include <UserService.h>

#include <LinkControl.h>

#include <thrift/transport/TTransport.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Makes every RPC client of a run, the mode check's and the job's alike: each gets the run's cut
// (asked while a call waits and before one starts: once it holds, the call under way ends as at
// its deadline and no further call is sent) and the run's latest end of a call (the cancel's
// time), and its link is shut at its deadline.
class ClientFactory {
public:
    using Clock = std::chrono::steady_clock;

    // deadlineSeconds: every call's own deadline. cut and endBy may be empty.
    ClientFactory(int deadlineSeconds, std::function<bool()> cut, std::function<Clock::time_point()> endBy)
        : deadlineSeconds_(deadlineSeconds), cut_(std::move(cut)), endBy_(std::move(endBy)) {}

    int deadlineSeconds() const { return deadlineSeconds_; }
    // The latest end of a call made now; empty when none is set.
    Clock::time_point endBy() const { return endBy_ ? endBy_() : Clock::time_point{}; }

    // A generated client on protocol, over the link transport; timeoutSeconds (0: the run's
    // deadline) is its own deadline, never past the run's.
    template <class Generated>
    std::shared_ptr<Generated> make(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol,
                                    std::shared_ptr<apache::thrift::transport::TTransport> transport,
                                    int timeoutSeconds = 0) const {
        const int seconds =
            timeoutSeconds > 0 ? std::min(timeoutSeconds, deadlineSeconds_) : deadlineSeconds_;
        auto client = std::make_shared<Generated>(std::move(protocol), seconds);
        client->setLinkShutdown(
            [link = std::move(transport)] { return apache::thrift::transport::shutdownLink(*link); });
        if (cut_) {
            client->setAbandonWhen(cut_);
        }
        if (endBy_) {
            client->setEndBy(endBy_);
        }
        // A late reply to an earlier call closes the link after the call that met it: the log says why.
        client->setReportPassedOver(
            [](const std::string& what) { logLine("ERROR: QMVMON %s\n", oneLine(what).c_str()); });
        return client;
    }

private:
    int deadlineSeconds_;
    std::function<bool()> cut_;
    std::function<Clock::time_point()> endBy_;
};

// The two RPC channels of a STANDARD job. The command channel, keyed with the built-in key,
// carries the user, security, print management and device services; the print channel, keyed with
// the printer's print key, carries the print service. Both run either over TCP to the printer
// (systems older than 2.0.0: commands on 9202, print data on 9201) or in-band: as frames on
// standard output, answered through the CUPS back channel, both keys on one byte stream.
class PrintChannels {
public:
    enum class Kind { Tcp, InBand };

    static constexpr int kCommandPort = 9202;
    static constexpr int kTcpPrintPort = 9201;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kReceiveTimeoutMs = 120000;
    // A printer that stops reading fails the job as one that stops answering does.
    static constexpr int kSendTimeoutMs = kReceiveTimeoutMs;
    // The largest reply frame taken: the printer's answers to the filter are a token, versions,
    // the firewall table, the security settings and job states, kilobytes where the transports
    // allow 256 MiB (8 MiB in-band).
    static constexpr uint32_t kMaxReplyFrame = 1024 * 1024;
    // The deadline of every call; at it the call's link is shut, so that a printer that trickles
    // its reply holds a call no longer than this.
    static constexpr int kCallTimeoutSeconds = 60;
    // The deadline of the question after a failed job end whether the printer completed the job.
    static constexpr int kJobStateTimeoutSeconds = 10;

    // Creates the command channel's transport, protocols and clients, all from clients; connects
    // nothing. host is the printer's address (TCP only). Tests shorten the send time-out of the
    // TCP channels.
    PrintChannels(Kind kind, std::string host, const FilterSettings::Key& builtinKey,
                  std::shared_ptr<const ClientFactory> clients, int sendTimeoutMs = kSendTimeoutMs);
    ~PrintChannels();
    PrintChannels(const PrintChannels&) = delete;
    PrintChannels& operator=(const PrintChannels&) = delete;

    Kind kind() const { return kind_; }

    // Connects to the printer's command port (TCP) or opens the in-band byte stream. Throws the
    // transport's exception.
    void openCommandChannel();

    // Builds the print channel under the unwrapped print key (its first 16 bytes key the cipher)
    // and, on TCP, connects it to port 9201. Throws the transport's exception.
    void openPrintChannel(const uint8_t* printKey, uint32_t printKeyLen);
    bool hasPrintChannel() const { return static_cast<bool>(printClient_); }

    // Drops what arrived on either channel since the last call read its reply: a repeated or
    // late reply, or stray bytes, never reach the next call (in-band, a frame under one key never
    // reaches a call under the other). Call before every call. Throws nothing.
    void dropReceived() noexcept;
    // After a call failed or was cut: makes the command services reachable again for what ends
    // the job (cancelPrint, the job's state, logout), and returns from then on their clients on
    // that link. A printer on the network is asked over a fresh connection to its command port:
    // in-band, it may have closed the stream, which the socket backend does not pass on. A USB
    // printer is asked on the reopened stream, unless a call still holds it or a frame was cut
    // half-way into it (the printer would read the next frame as that one's rest). Throws
    // LinkGone when no link can carry a call any more, the transport's exception when this try
    // found none.
    void recover();

    // No link will carry a call again: asking anew is of no use.
    class LinkGone : public apache::thrift::transport::TTransportException {
    public:
        explicit LinkGone(const std::string& why) : TTransportException(TTransportException::NOT_OPEN, why) {}
    };
    // A printer on the network: recover() may connect to its command port.
    void allowCommandPort() { commandPortAllowed_ = true; }

    // A call on the link that recover() last gave (else on the job's own channels) was left
    // behind: no call uses that link again, and it is not closed here (its worker closes it).
    void leaveBehind() noexcept;

    // Closes the command transport, then the print transport, each when it exists and is open.
    // In-band the first close ends the shared stream. Never throws.
    void close() noexcept;

    // The user and print management clients are those of recover()'s link once it has given one.
    std::shared_ptr<qv::rpc::UserServerClient> userClient() const {
        return side_ ? side_->user : userClient_;
    }
    std::shared_ptr<qv::rpc::SecurityServerClient> securityClient() const { return securityClient_; }
    std::shared_ptr<qv::rpc::PrintManagementServerClient> printManagementClient() const {
        return side_ ? side_->printManagement : printManagementClient_;
    }
    std::shared_ptr<qv::rpc::DeviceServerClient> deviceClient() const { return deviceClient_; }
    // The print management service with the short deadline of kJobStateTimeoutSeconds.
    std::shared_ptr<qv::rpc::PrintManagementServerClient> jobStateClient() const {
        return side_ ? side_->jobState : jobStateClient_;
    }
    std::shared_ptr<qv::rpc::PrintServerClient> printClient() const { return printClient_; }

    // A security transport over a TCP socket to host:port, with the connect, receive and send
    // time-outs of the printer's RPC ports and the reply frame limit; not yet open. The control
    // channel uses it too.
    static std::shared_ptr<apache::thrift::transport::TTransport>
    tcpSecurityTransport(const std::string& host, int port, const uint8_t* key, uint32_t keyLen,
                         int sendTimeoutMs = kSendTimeoutMs, int connectTimeoutMs = kConnectTimeoutMs);

private:
    class FrameWatch;
    // A connection to the command port made after a failure.
    struct SideLink {
        std::shared_ptr<apache::thrift::transport::TTransport> transport;
        std::shared_ptr<qv::rpc::UserServerClient> user;
        std::shared_ptr<qv::rpc::PrintManagementServerClient> printManagement;
        std::shared_ptr<qv::rpc::PrintManagementServerClient> jobState;
    };

    std::unique_ptr<SideLink> openSideLink() const;

    // A non-blocking security transport over the in-band stream, with the reply frame limit.
    std::shared_ptr<apache::thrift::transport::TTransport> inBandSecurityTransport(const uint8_t* key,
                                                                                   uint32_t keyLen) const;

    Kind kind_;
    std::string host_;
    std::shared_ptr<const ClientFactory> clients_;
    int sendTimeoutMs_;
    // In-band only: the one byte stream under both transports.
    std::shared_ptr<apache::thrift::transport::TTransport> usbSocket_;
    std::shared_ptr<apache::thrift::transport::TTransport> commandTransport_;
    std::shared_ptr<apache::thrift::transport::TTransport> printTransport_;
    std::shared_ptr<qv::rpc::UserServerClient> userClient_;
    std::shared_ptr<qv::rpc::SecurityServerClient> securityClient_;
    std::shared_ptr<qv::rpc::PrintManagementServerClient> printManagementClient_;
    std::shared_ptr<qv::rpc::DeviceServerClient> deviceClient_;
    std::shared_ptr<qv::rpc::PrintManagementServerClient> jobStateClient_;
    std::shared_ptr<qv::rpc::PrintServerClient> printClient_;

    FilterSettings::Key builtinKey_;
    // In-band only: tells where the frames written to the stream end.
    std::shared_ptr<FrameWatch> frameWatch_;
    bool commandPortAllowed_ = false;
    // A call was left behind on the job's own channels.
    bool abandoned_ = false;
    std::unique_ptr<SideLink> side_;
};

#endif
