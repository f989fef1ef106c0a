/*
 * Answers the system service's calls: versions, network settings, clock, upgrades, measurements,
 * options, tables and connection tests. Each method opens a call record with begin, lets answered
 * settle the reply if it returns true, otherwise works on the shared printer state, and passes the
 * response to finish in either case. All but getVersion check the session token first and reply
 * CODE_USER_INVALID without touching the state if it is not accepted. The handler keeps no data of
 * its own here; what one call changes, later calls see through state().
 */
#include "SystemHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

// Works without a login: there is no session check, and begin is given an empty token.
void SystemHandler::getVersion(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getVersionArgs;
    Call call = begin("getVersion", std::string(), in.__isset.getVersionArgs);
    qv::rpc::model::GetVersionResponse response;
    if (!answered(call, response)) {
        // The state works with plain integers for module types, so the requested enum values are
        // converted here and the keys of the result are cast back below.
        std::vector<int32_t> types(args.type.begin(), args.type.end());
        std::map<qv::rpc::model::ModuleType::type, std::string> versions;
        for (const auto& entry : state().versions(types)) {
            versions[static_cast<qv::rpc::model::ModuleType::type>(entry.first)] = entry.second;
        }
        // Only the versions are set; resultCode keeps the value that the generated response starts
        // with.
        response.__set_version(versions);
    }
    finish(call, out, response, &ResponseContext::__set_getVersionResponse);
}

void SystemHandler::getNetworkConfig(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getNetworkConfigArgs;
    Call call = begin("getNetworkConfig", args.token, in.__isset.getNetworkConfigArgs);
    qv::rpc::model::GetNetworkConfigResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // Reached only with an accepted token; success is again the response's initial
            // resultCode, not an assignment.
            response.__set_settings(state().networkConfig());
        }
    }
    finish(call, out, response, &ResponseContext::__set_getNetworkConfigResponse);
}

void SystemHandler::setNetworkConfig(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.setNetworkConfigArgs;
    Call call = begin("setNetworkConfig", args.token, in.__isset.setNetworkConfigArgs);
    qv::rpc::model::SetNetworkConfigResponse response;
    if (!answered(call, response)) {
        // The settings reach the state only if the session check passes, and the state may still
        // refuse them through its own code.
        response.resultCode = session(args.token) ? code(state().setNetworkConfig(args.settings))
                                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_setNetworkConfigResponse);
}

void SystemHandler::syncTime(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.syncTimeArgs;
    Call call = begin("syncTime", args.token, in.__isset.syncTimeArgs);
    qv::rpc::model::SyncTimeResponse response;
    if (!answered(call, response)) {
        // The time is passed on only for an accepted token; otherwise the printer's clock is left
        // as it was.
        response.resultCode =
            session(args.token) ? code(state().syncTime(args.time)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_syncTimeResponse);
}

void SystemHandler::getTime(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getTimeArgs;
    Call call = begin("getTime", args.token, in.__isset.getTimeArgs);
    qv::rpc::model::GetTimeResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // The time comes from the printer state, the same object that syncTime changes, and
            // not from the system clock directly.
            response.__set_time(state().printerTime());
        }
    }
    finish(call, out, response, &ResponseContext::__set_getTimeResponse);
}

// Takes one block of an upload per call; the state receives the job, the block's index and data,
// and whether more follow, and answers with a job identifier and an offset.
void SystemHandler::upgrade(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.upgradeArgs;
    Call call = begin("upgrade", args.token, in.__isset.upgradeArgs);
    // Recorded before answered is asked, so the index is in the call's entry even when the block
    // never reaches the state. The cast picks one JsonCpp integer type whatever the field's own
    // type is.
    call.entry.extra["index"] = static_cast<Json::Int64>(args.index);
    qv::rpc::model::UpgradeResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // The state takes the block before the fault below is looked at, so a JobId fault
            // alters only the acknowledgement and not the upload itself.
            const PrinterState::UpgradeReply reply =
                state().upgrade(args.jobID, args.type, args.index, args.blockData, args.hasNextBlock);
            response.resultCode = code(reply.code);
            // This action takes effect here rather than in answered, because it needs an otherwise
            // normal reply. With a jobId in the rule, that value is sent in place of the state's;
            // without one, the field stays unset and the reply carries no job.
            if (call.fault && call.fault->action == FaultInjector::Action::JobId) {
                // An acknowledgement naming another upload, or none.
                if (call.fault->jobId) {
                    response.__set_jodID(*call.fault->jobId);
                }
            } else {
                response.__set_jodID(reply.jobId);
            }
            // The code and the offset come from the state even under a JobId fault, so the
            // identifier is the only part that differs.
            response.__set_dataOffset(reply.offset);
        }
    }
    finish(call, out, response, &ResponseContext::__set_upgradeResponse);
}

void SystemHandler::getBuffer(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getBufferArgs;
    Call call = begin("getBuffer", args.token, in.__isset.getBufferArgs);
    qv::rpc::model::GetBufferResponse response;
    if (!answered(call, response)) {
        // The token is checked first, so a client without a session learns CODE_USER_INVALID and
        // not that the buffer is missing.
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // The printer keeps no buffer for this simulator to hand out.
            response.resultCode = ResultCode::CODE_SYSTEM_BUFFERNOTEXIST;
        }
    }
    finish(call, out, response, &ResponseContext::__set_getBufferResponse);
}

void SystemHandler::getMeasureValue(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getMeasureValueArgs;
    Call call = begin("getMeasureValue", args.token, in.__isset.getMeasureValueArgs);
    qv::rpc::model::GetMeasureValueResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // One state call returns the code and both values together, so they belong to the same
            // measurement.
            const PrinterState::MeasureReply reply =
                state().measureValue(args.objectType, args.objectPathName);
            response.resultCode = code(reply.code);
            // Both values are set whatever the code is, unlike getOption, which adds its data only
            // on success.
            response.__set_baseValue(reply.baseValue);
            response.__set_measureValue(reply.measureValue);
        }
    }
    finish(call, out, response, &ResponseContext::__set_getMeasureValueResponse);
}

void SystemHandler::confirmUpgrade(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.confirmUpgradeArgs;
    Call call = begin("confirmUpgrade", args.token, in.__isset.confirmUpgradeArgs);
    qv::rpc::model::ConfirmUpgradeResponse response;
    if (!answered(call, response)) {
        // Both outcomes, confirming and declining, go to the state through args.confirm; nothing
        // is decided here.
        response.resultCode = session(args.token) ? code(state().confirmUpgrade(args.type, args.confirm))
                                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_confirmUpgradeResponse);
}

void SystemHandler::getOption(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getOptionArgs;
    Call call = begin("getOption", args.token, in.__isset.getOptionArgs);
    qv::rpc::model::GetOptionResponse response;
    if (!answered(call, response)) {
        // Filled by the state through its second parameter; it stays empty when the session check
        // fails, as getOption is then not called.
        std::string options;
        response.resultCode = session(args.token) ? code(state().getOption(args.reqList, options))
                                                  : ResultCode::CODE_USER_INVALID;
        // Setting the field also marks it as present, so a failed call leaves the list out instead
        // of sending an empty one.
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_optionList(options);
        }
    }
    finish(call, out, response, &ResponseContext::__set_getOptionResponse);
}

void SystemHandler::setOption(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.setOptionArgs;
    Call call = begin("setOption", args.token, in.__isset.setOptionArgs);
    qv::rpc::model::SetOptionResponse response;
    if (!answered(call, response)) {
        // The option list is passed on unparsed; whether it is acceptable is for the state to say
        // through its code.
        response.resultCode =
            session(args.token) ? code(state().setOption(args.optionList)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_setOptionResponse);
}

void SystemHandler::importTableData(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.importTableDataArgs;
    Call call = begin("importTableData", args.token, in.__isset.importTableDataArgs);
    qv::rpc::model::ImportTableDataResponse response;
    if (!answered(call, response)) {
        // The table text goes to the state as received, and only after the token is accepted.
        response.resultCode =
            session(args.token) ? code(state().importTable(args.tableData)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_importTableDataResponse);
}

void SystemHandler::exportTableData(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.exportTableDataArgs;
    Call call = begin("exportTableData", args.token, in.__isset.exportTableDataArgs);
    // Noted before answered is asked, so the requested type is recorded even for calls that a
    // fault or a missing session turns away.
    call.entry.extra["dataType"] = args.dataType;
    qv::rpc::model::ExportTableDataResponse response;
    if (!answered(call, response)) {
        std::string table;
        response.resultCode = session(args.token) ? code(state().exportTable(args.dataType, table))
                                                  : ResultCode::CODE_USER_INVALID;
        // As in getOption, the table is attached only on success; otherwise the reply carries just
        // the code.
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_tableData(table);
        }
    }
    finish(call, out, response, &ResponseContext::__set_exportTableDataResponse);
}

void SystemHandler::testConnect(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.testConnectArgs;
    Call call = begin("testConnect", args.token, in.__isset.testConnectArgs);
    qv::rpc::model::TestConnectResponse response;
    if (!answered(call, response)) {
        // The state decides the outcome of the test from connectInfo; this method opens no
        // connection itself.
        response.resultCode =
            session(args.token) ? code(state().testConnect(args.connectInfo)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_testConnectResponse);
}

void SystemHandler::printSettingPage(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.printSettingPageArgs;
    Call call = begin("printSettingPage", args.token, in.__isset.printSettingPageArgs);
    qv::rpc::model::PrintSettingPageResponse response;
    if (!answered(call, response)) {
        // The session check is the whole work: an accepted token gets success, and the state is
        // neither asked nor changed.
        response.resultCode = session(args.token) ? ResultCode::CODE_SUCCESS : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_printSettingPageResponse);
}
