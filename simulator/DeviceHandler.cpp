/*
 * Answers the device calls from the printer state, all in the same steps: begin opens the call,
 * answered tells whether the reply is already settled, the method otherwise does its work, and
 * finish receives the response with the setter that places it in the envelope. No method returns
 * early, so finish is reached whether the work was done, refused or skipped. A failed session
 * check gives CODE_USER_INVALID and leaves the state untouched.
 */
#include "DeviceHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void DeviceHandler::getPrinterStatus(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getPrinterStatusArgs;
    // The argument struct is held by value and can be read even when the client left it out; only
    // the __isset flag tells the two cases apart, so it is handed over too.
    Call call = begin("getPrinterStatus", args.token, in.__isset.getPrinterStatusArgs);
    qv::rpc::model::GetPrinterStatusResponse response;
    if (!answered(call, response)) {
        // The print filter asks with an empty token while it waits in the printer's queue, so the
        // status is open to anyone; a token that is given must still be valid.
        if (!args.token.empty() && !session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // One snapshot supplies the status, the errors and the custom text. This branch
            // assigns no resultCode, so the response keeps the one it already had.
            const PrinterState::StatusInfo status = state().printerStatus();
            response.__set_printerStatus(static_cast<qv::rpc::model::PrinterStatus::type>(status.status));
            std::vector<qv::rpc::model::PrinterError::type> errors;
            for (int32_t error : status.errors) {
                errors.push_back(static_cast<qv::rpc::model::PrinterError::type>(error));
            }
            // Set even when the list is empty, so the field is marked as present for a printer
            // without errors.
            response.__set_printerErrorCode(errors);
            response.__set_customPrinterError(textOf(call, status.custom));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getPrinterStatusResponse);
}

void DeviceHandler::getDeviceId(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getDeviceIdArgs;
    Call call = begin("getDeviceId", args.token, in.__isset.getDeviceIdArgs);
    qv::rpc::model::GetDeviceIdResponse response;
    if (!answered(call, response)) {
        // Unlike the status call, this one makes no exception for an empty token: whatever was
        // sent has to pass the session check.
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            response.__set_deviceId(textOf(call, state().deviceId()));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getDeviceIdResponse);
}

void DeviceHandler::getDeviceInfo(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getDeviceInfoArgs;
    Call call = begin("getDeviceInfo", args.token, in.__isset.getDeviceInfoArgs);
    qv::rpc::model::GetDeviceInfoResponse response;
    if (!answered(call, response)) {
        std::string info;
        // The state is asked only after the session check has passed. It writes into info and
        // reports through its code, and the text is attached only on success, so a refused request
        // list yields a bare code.
        response.resultCode = session(args.token) ? code(state().deviceInfo(args.reqList, info))
                                                  : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_deviceInfo(textOf(call, info));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getDeviceInfoResponse);
}

void DeviceHandler::getDeviceSettings(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getDeviceSettingsArgs;
    Call call = begin("getDeviceSettings", args.token, in.__isset.getDeviceSettingsArgs);
    qv::rpc::model::GetDeviceSettingsResponse response;
    if (!answered(call, response)) {
        std::string settings;
        response.resultCode = session(args.token) ? code(state().deviceSettings(args.reqList, settings))
                                                  : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            // The settings go out exactly as the state wrote them, without passing through textOf
            // as the device id and information do.
            response.__set_settings(settings);
        }
    }
    finish(call, out, response, &ResponseContext::__set_getDeviceSettingsResponse);
}

void DeviceHandler::setDeviceSettings(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.setDeviceSettingsArgs;
    Call call = begin("setDeviceSettings", args.token, in.__isset.setDeviceSettingsArgs);
    qv::rpc::model::SetDeviceSettingsResponse response;
    if (!answered(call, response)) {
        // The change is made inside the answered check, so a call whose reply is already settled
        // alters no settings. The reply carries nothing but the code.
        response.resultCode = session(args.token) ? code(state().setDeviceSettings(args.settings))
                                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_setDeviceSettingsResponse);
}
