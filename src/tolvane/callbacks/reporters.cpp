/*
 * Describes the four reporters as constant data: a code description, a request path and the report
 * keys for each. A call enters through an instance of reporter_body, which picks its entry of
 * state.reports by a compile-time index and leaves the whole exchange to run_report. Position ties
 * the pieces together, key to parameter and table row to template argument, so reordering one side
 * means reordering the other.
 */
#include "callbacks/reporters.h"

#include <iterator>

#include "callbacks/report.h"
#include "callbacks/state.h"
#include "module/globals/module_file.h"

namespace tolvane::callbacks {

namespace {

// The fifteen locals that every reporter lists after its parameters.
constexpr const char* reporter_locals[] = {
    "base_url", "path", "secret", "signer", "method", "timestamp", "nonce", "version",
    "url2", "sign_headers", "body", "signature", "headers", "r2", "data"};

// Each reporter's source lines: its first line, and its steps at the distances the report gives.
constexpr int qel3d_line = 83;
// The reporters start 34 lines apart, and the last step lies 31 lines after the first, so their
// ranges do not overlap: the one before this ends at 114.
constexpr int retarget_line = 117;
constexpr int trainsim_line = 151;
constexpr int lefttime_line = 185;
// Works out to 83, 87, 89, 99, 104, 113 and 114. The array has static storage, so a span over it
// stays valid for the whole process.
constexpr auto qel3d_steps = ReportLines(qel3d_line).all();
constexpr auto retarget_steps = ReportLines(retarget_line).all();
constexpr auto trainsim_steps = ReportLines(trainsim_line).all();
constexpr auto lefttime_steps = ReportLines(lefttime_line).all();

// Parameters and report keys, in parameter order; the key order is part of the signed text.
constexpr const char* qel3d_parameters[] = {"user_id", "task_id", "video_name", "train_state", "pt_url",
                                            "code", "msg"};
// The names differ for more than case: code is sent as trainCode and msg as trainMsg.
constexpr const char* qel3d_keys[] = {"userId", "taskId", "videoName", "trainState", "ptUrl",
                                      "trainCode", "trainMsg"};
constexpr const char* retarget_parameters[] = {"user_id", "task_id", "video_name", "train_state", "gif_url",
                                               "ret_csv_url", "code", "msg"};
constexpr const char* retarget_keys[] = {"userId", "taskId", "videoName", "trainState", "gifUrl",
                                         "retCsvUrl", "trainCode", "trainMsg"};
// The longest list, with ten entries; a Report stores its keys in an array of
// host::max_parameters, so that limit must not fall below this count.
constexpr const char* trainsim_parameters[] = {"user_id", "task_id", "video_name", "train_state", "onnx_url",
                                               "npz_url", "sim_csv_url", "duration", "code", "msg"};
constexpr const char* trainsim_keys[] = {"userId", "taskId", "videoName", "trainState", "onnxUrl",
                                         "npzUrl", "simCsvUrl", "duration", "trainCode", "trainMsg"};
constexpr const char* lefttime_parameters[] = {"user_id", "task_id", "video_name", "train_state", "lefttime"};
constexpr const char* lefttime_keys[] = {"userId", "taskId", "videoName", "trainState", "leftTime"};
// Compares lengths only, here 7, 8, 10 and 5. Two keys swapped within a list would still compile
// and send values under each other's names.
static_assert(std::size(qel3d_keys) == std::size(qel3d_parameters) &&
              std::size(retarget_keys) == std::size(retarget_parameters) &&
              std::size(trainsim_keys) == std::size(trainsim_parameters) &&
              std::size(lefttime_keys) == std::size(lefttime_parameters),
              "one report key per parameter");

// Each reporter's body runs the report of its own row.
template <std::size_t row>
PyObject* reporter_body(host::Frame& frame, PyObject* const* args)
{
    // Reads the state at call time, so the row must be filled before the function is first called.
    // A template argument carries the index because the body's signature has no parameter for it.
    return run_report(frame, state.reports[row], args);
}

constexpr host::CodeDescription reporter_code(const char* name, std::span<const char* const> parameters,
                                              int first_line, std::span<const int> step_lines)
{
    return {.name = name, .qualname = name, .file = module::source_file, .parameters = parameters,
            .locals = reporter_locals, .first_line = first_line, .step_lines = step_lines};
}

}  // namespace

// Row N must use reporter_body<N>, and state.reports must keep the same order; otherwise a
// function would post its arguments under another reporter's path and keys.
const ReporterDefinition reporter_definitions[reporter_count] = {
    {.function = {reporter_code("call_back_qel3d", qel3d_parameters, qel3d_line, qel3d_steps), reporter_body<0>},
     .path = "/api/train/callback/qel3d",
     .keys = qel3d_keys},
    {.function = {reporter_code("call_back_retarget", retarget_parameters, retarget_line, retarget_steps),
                  reporter_body<1>},
     .path = "/api/train/callback/retarget",
     .keys = retarget_keys},
    {.function = {reporter_code("call_back_trainsim", trainsim_parameters, trainsim_line, trainsim_steps),
                  reporter_body<2>},
     .path = "/api/train/callback/trainsim",
     .keys = trainsim_keys},
    {.function = {reporter_code("call_back_lefttime", lefttime_parameters, lefttime_line, lefttime_steps),
                  reporter_body<3>},
     .path = "/api/train/callback/lefttime",
     .keys = lefttime_keys},
};

}  // namespace tolvane::callbacks
