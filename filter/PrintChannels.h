#ifndef QMVMON_PRINTCHANNELS_H
#define QMVMON_PRINTCHANNELS_H

#include "FilterSettings.h"

#include <DeviceService.h>
#include <PrintManagementService.h>
#include <PrintService.h>
#include <SecurityService.h>
#include <UserService.h>

#include <LinkControl.h>

#include <thrift/transport/TTransport.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

    // Creates the command channel's transport, protocols and clients; connects nothing. host is
    // the printer's address (TCP only). Tests shorten the send time-out of the TCP channels and
    // the call deadline.
    PrintChannels(Kind kind, std::string host, const FilterSettings::Key& builtinKey,
                  int sendTimeoutMs = kSendTimeoutMs, int callTimeoutSeconds = kCallTimeoutSeconds);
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
    // half-way into it (the printer would read the next frame as that one's rest). Throws the
    // transport's exception when no link can be had.
    void recover();
    // A printer on the network: recover() may connect to its command port.
    void allowCommandPort() { commandPortAllowed_ = true; }

    // A call on the link that recover() last gave (else on the job's own channels) was left
    // behind: no call uses that link again, and it is not closed here (its worker closes it).
    void leaveBehind() noexcept;

    // Asked while a call waits: once it holds, the call is cut as at its deadline (the user
    // cancelled). Applies to every client of the channels, also those made later.
    void setCutWhen(std::function<bool()> cut);
    // The deadline, in seconds, of every call made from now on.
    void setDeadline(int seconds);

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
                         int sendTimeoutMs = kSendTimeoutMs);

    // A generated client on protocol whose calls end at their deadline: there the link under
    // transport is shut, which ends the exchange under way. The control channel uses it too.
    template <class Generated>
    static std::shared_ptr<Generated>
    makeClient(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol,
               std::shared_ptr<apache::thrift::transport::TTransport> transport,
               int timeoutSeconds = kCallTimeoutSeconds) {
        auto client = std::make_shared<Generated>(std::move(protocol), timeoutSeconds);
        client->setLinkShutdown(
            [link = std::move(transport)] { return apache::thrift::transport::shutdownLink(*link); });
        return client;
    }

private:
    class FrameWatch;
    // A connection to the command port made after a failure.
    struct SideLink {
        std::shared_ptr<apache::thrift::transport::TTransport> transport;
        std::shared_ptr<qv::rpc::UserServerClient> user;
        std::shared_ptr<qv::rpc::PrintManagementServerClient> printManagement;
        std::shared_ptr<qv::rpc::PrintManagementServerClient> jobState;
    };

    template <class Client> std::shared_ptr<Client> prepared(std::shared_ptr<Client> client) const {
        if (cutWhen_) {
            client->setAbandonWhen(cutWhen_);
        }
        if (deadlineOverride_ > 0) {
            client->setTimeout(deadlineOverride_);
        }
        return client;
    }
    void prepareAll();
    std::unique_ptr<SideLink> openSideLink() const;

    // A non-blocking security transport over the in-band stream, with the reply frame limit.
    std::shared_ptr<apache::thrift::transport::TTransport> inBandSecurityTransport(const uint8_t* key,
                                                                                   uint32_t keyLen) const;

    Kind kind_;
    std::string host_;
    int sendTimeoutMs_;
    int callTimeoutSeconds_;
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
    std::function<bool()> cutWhen_;
    int deadlineOverride_ = 0;
};

#endif
