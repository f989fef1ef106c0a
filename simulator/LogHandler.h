#ifndef PRINTERSIM_LOGHANDLER_H
#define PRINTERSIM_LOGHANDLER_H

#include "HandlerBase.h"

#include "LogService.h"

// "LogService": the printer's four logs, queried, exported and deleted by a JSON filter.
class LogHandler : public qv::rpc::LogServerIf, private HandlerBase {
public:
    LogHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "LogService") {}

    void queryLog(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void exportLog(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void deleteLog(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;

private:
    // A query and an export answer the same rows; the client writes the export's file.
    template <typename Response, typename Args>
    void answerRows(qv::rpc::model::ResponseContext& out, const char* method, const Args& args,
                    bool argsPresent, void (qv::rpc::model::ResponseContext::*setResponse)(const Response&));
};

#endif
