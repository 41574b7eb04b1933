/*
 * Describes each reporter as constant data and hands it to run_report, which does all the work.
 * The tables hold pointers to members of Names instead of the Python strings themselves, so they
 * can be compile-time constants and are resolved against the live names object at each report. A
 * new reporter needs a key table, a shape and a forwarding body.
 */
#include "callbacks/reporters.h"

#include <iterator>

#include "callbacks/report.h"
#include "host/names.h"

namespace tolvane::callbacks {

namespace {

using host::Code;
using host::Names;

// Report keys in parameter order; the order is part of the signed text.
constexpr PyObject* Names::* qel3d_keys[] = {
    &Names::key_userId, &Names::key_taskId, &Names::key_videoName, &Names::key_trainState,
    &Names::key_ptUrl,  &Names::key_trainCode, &Names::key_trainMsg,
};
// Position decides meaning: args[4] is sent as gifUrl here, while the same position is ptUrl for
// qel3d and onnxUrl for trainsim.
constexpr PyObject* Names::* retarget_keys[] = {
    &Names::key_userId,    &Names::key_taskId,    &Names::key_videoName, &Names::key_trainState,
    &Names::key_gifUrl,    &Names::key_retCsvUrl, &Names::key_trainCode, &Names::key_trainMsg,
};
constexpr PyObject* Names::* trainsim_keys[] = {
    &Names::key_userId,  &Names::key_taskId,   &Names::key_videoName, &Names::key_trainState,
    &Names::key_onnxUrl, &Names::key_npzUrl,   &Names::key_simCsvUrl, &Names::key_duration,
    &Names::key_trainCode, &Names::key_trainMsg,
};
// Five keys, with no trainCode or trainMsg, so those are absent from the body instead of null.
constexpr PyObject* Names::* lefttime_keys[] = {
    &Names::key_userId, &Names::key_taskId, &Names::key_videoName, &Names::key_trainState, &Names::key_leftTime,
};

// std::size ties key_count to the table, so adding a key also requires one more entry in args.
constexpr ReportShape qel3d{Code::call_back_qel3d, &Names::path_qel3d, qel3d_keys, std::size(qel3d_keys)};
constexpr ReportShape retarget{Code::call_back_retarget, &Names::path_retarget, retarget_keys,
                               std::size(retarget_keys)};
constexpr ReportShape trainsim{Code::call_back_trainsim, &Names::path_trainsim, trainsim_keys,
                               std::size(trainsim_keys)};
constexpr ReportShape lefttime{Code::call_back_lefttime, &Names::path_lefttime, lefttime_keys,
                               std::size(lefttime_keys)};

}  // namespace

PyObject* call_back_qel3d_body(host::Frame& frame, PyObject* const* args)
{
    return run_report(frame, qel3d, args);
}

PyObject* call_back_retarget_body(host::Frame& frame, PyObject* const* args)
{
    return run_report(frame, retarget, args);
}

PyObject* call_back_trainsim_body(host::Frame& frame, PyObject* const* args)
{
    return run_report(frame, trainsim, args);
}

PyObject* call_back_lefttime_body(host::Frame& frame, PyObject* const* args)
{
    return run_report(frame, lefttime, args);
}

}  // namespace tolvane::callbacks
