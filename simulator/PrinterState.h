#ifndef PRINTERSIM_PRINTERSTATE_H
#define PRINTERSIM_PRINTERSTATE_H

#include "JobStore.h"
#include "SimulatorSettings.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Everything the simulated printer knows and keeps: accounts and sessions, the print key and the
// security settings, versions, tables, options, device data, logs, jobs and firmware uploads.
// Every connection's handlers share one instance; each operation takes the one lock, so calls
// from several connections see a consistent printer. Results are ResultCode values.
class PrinterState {
public:
    enum class PrintMode { Standard = 0, Compat = 1, Forward = 2 };

    struct LoginResult {
        int32_t code = 0;
        std::string token; // set for 0, 10002 and 10003
    };
    struct JobReply {
        int32_t code = 0;
        std::string jobId;
        int64_t offset = 0;
    };
    struct StatusInfo {
        int32_t status = 0;
        std::vector<int32_t> errors;
        std::string custom;
    };
    struct UpgradeReply {
        int32_t code = 0;
        std::string jobId;
        int64_t offset = 0;
    };
    struct MeasureReply {
        int32_t code = 0;
        std::string baseValue;
        std::string measureValue;
    };
    struct FactoryReply {
        int32_t code = 0;
        std::optional<std::string> outputParam;
        std::optional<std::string> outputData;
    };

    static constexpr int64_t kMaxBlockSize = 8388608;
    static constexpr int64_t kMaxFileSize = 1073741824;

    // `initial` is the "state" part of a scenario (an object, or null for the defaults); the
    // listen address is what the device data report as the printer's own address.
    // Throws std::runtime_error for an initial state that cannot be used.
    PrinterState(const SimulatorSettings& settings, std::shared_ptr<JobStore> store,
                 const Json::Value& initial, const std::string& address);

    // Accounts and sessions.
    LoginResult login(const std::string& account, const std::string& password);
    int32_t logout(const std::string& token);
    std::optional<std::string> sessionAccount(const std::string& token) const;
    int32_t changePassword(const std::string& token, const std::string& account,
                           const std::string& oldPassword, const std::string& newPassword);

    // Security.
    const SimulatorSettings::Key& builtinKey() const { return builtinKey_; }
    SimulatorSettings::Key printKey() const;
    std::string securitySettings() const;
    int32_t setSecuritySettings(const std::string& text);
    std::string whiteList() const;
    int32_t setWhiteList(const std::string& text);

    // System.
    std::map<int32_t, std::string> versions(const std::vector<int32_t>& types) const;
    std::string networkConfig() const;
    int32_t setNetworkConfig(const std::string& text);
    // The clock in UTC, "yyyy-MM-dd HH:mm:ss", as the programs send and read it.
    std::string printerTime() const;
    int32_t syncTime(const std::string& text);
    int32_t getOption(const std::string& reqList, std::string& optionList) const;
    int32_t setOption(const std::string& optionList);
    int32_t exportTable(const std::string& dataType, std::string& tableData) const;
    int32_t importTable(const std::string& tableData);
    PrintMode mode() const;
    UpgradeReply upgrade(const std::string& jobId, int32_t type, int64_t index, const std::string& data,
                         bool hasNextBlock);
    int32_t confirmUpgrade(int32_t type, int64_t confirm);
    MeasureReply measureValue(int64_t objectType, const std::string& objectPathName) const;
    int32_t testConnect(const std::string& connectInfo) const;

    // Device.
    StatusInfo printerStatus() const;
    std::string deviceId() const;
    int32_t deviceInfo(const std::string& reqList, std::string& info) const;
    int32_t deviceSettings(const std::string& reqList, std::string& settings) const;
    int32_t setDeviceSettings(const std::string& settings);

    // Logs.
    int32_t queryLog(const std::string& filter, std::string& result) const;
    int32_t deleteLog(const std::string& filter);

    // Print jobs over RPC. A job belongs to the session (token) that requested it: other sessions
    // get CODE_ACCESSDINIED for it. Its state is told to every session of the account that owns
    // it, as a user sees their own jobs across logins.
    JobReply requestPrint(const std::string& token, const std::string& account, int port,
                          const std::string& client);
    JobReply submitJobData(const std::string& token, const std::string& jobId, int64_t index,
                           const std::string& data);
    // Accepted once per job, after a cancel too (the cancelled job keeps its ticket).
    int32_t finishJobData(const std::string& token, const std::string& jobId,
                          const std::optional<std::string>& jobInfo);
    int32_t cancelJob(const std::string& token, const std::string& jobId, int32_t reason);
    // A cancel that the printer decided (answered 30001), whoever's the job is.
    void cancelByPrinter(const std::string& jobId, int32_t reason);
    int32_t jobStatus(const std::string& token, const std::string& jobId, int32_t& status) const;
    int64_t jobCount() const;
    // The jobs of the session's account.
    std::string jobList(const std::string& token) const;
    int32_t continueJob(const std::string& token, const std::string& jobId);

    // Plain jobs of the raw port (COMPAT and FORWARD).
    std::string startPlainJob(int port, const std::string& client);
    void appendPlainJob(const std::string& jobId, const std::string& bytes);
    void finishPlainJob(const std::string& jobId, bool complete);

    // Factory functions.
    FactoryReply factoryFunction(const std::string& name, const std::optional<std::string>& inputParam,
                                 const std::string& inputData);

private:
    struct Account {
        std::vector<std::string> passwordDigests;
        SimulatorSettings::AccountState state;
    };
    enum class JobState { Printing, Completed, Cancelled };
    struct Job {
        std::string session; // kept in memory only: a token is a secret
        std::string account;
        int port = 0;
        std::string client;
        std::string mode;
        JobState state = JobState::Printing;
        std::string cancelledBy;
        int32_t reason = 0;
        int64_t blocks = 0;
        int64_t dataBlocks = 0;
        int64_t bytes = 0;
        bool ticket = false;
        bool finished = false;
        std::string beginTime;
    };
    struct Upload {
        std::string path;
        int64_t nextIndex = 0;
        int64_t bytes = 0;
    };

    Job* findJob(const std::string& jobId);
    static bool belongsTo(const Job& job, const std::string& token);
    // Whether the session may learn the job's state: a session of the account that owns it.
    bool visibleTo(const Job& job, const std::string& token) const;
    // The job when it belongs to the session; otherwise the code that refuses the call.
    int32_t ownJob(const std::string& token, const std::string& jobId, Job*& job);
    void cancelLocked(const std::string& jobId, Job& job, int32_t reason, const char* by);
    std::string newJobId();
    void saveJob(const std::string& jobId, const Job& job);
    void closeJob(const std::string& jobId, Job& job, JobState state);
    void addLog(int logType, Json::Value row);
    PrintMode modeLocked() const;
    std::string deviceIdLocked() const;
    void resetConfig();

    FactoryReply factoryGetVersion(const Json::Value& input) const;
    FactoryReply factoryUpload(const Json::Value& input, const std::string& data);

    mutable std::mutex mutex_;
    const SimulatorSettings::Key builtinKey_;
    const SimulatorSettings::CheckPlaintext checkPlaintext_;
    const std::shared_ptr<JobStore> store_;
    const std::string address_;
    const Json::Value initial_;

    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> sessions_; // token -> account
    SimulatorSettings::Key printKey_{};
    // The configuration that a factory reset restores: versions, network, options, tables, white
    // list, device data, status, logs, security switches.
    Json::Value config_;
    int64_t clockOffsetSeconds_ = 0;
    std::map<std::string, Job> jobs_;
    int64_t nextJobNumber_ = 1;
    std::map<std::string, Upload> uploads_;
    int64_t nextUploadNumber_ = 1;
};

#endif
