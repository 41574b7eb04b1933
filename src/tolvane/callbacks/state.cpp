#include "callbacks/state.h"

#include "callbacks/last_id_store.h"
#include "host/names.h"

namespace tolvane::callbacks {

CallbacksState state;

namespace {

constexpr host::NameTable<Names> name_table[] = {
    {&Names::calculate_signature, "calculate_signature"},
    {&Names::time, "time"},
    {&Names::dumps, "dumps"},
    {&Names::loads, "loads"},
    {&Names::post, "post"},
    {&Names::text, "text"},
    {&Names::exists, "exists"},
    {&Names::dump, "dump"},
    {&Names::load, "load"},
    {&Names::flush, "flush"},
    {&Names::fileno, "fileno"},
    {&Names::fsync, "fsync"},
    {&Names::open, "open"},
    {&Names::close, "close"},
    {&Names::stat, "stat"},
    {&Names::st_mode, "st_mode"},
    {&Names::realpath, "realpath"},
    {&Names::dirname, "dirname"},
    {&Names::join, "join"},
    {&Names::chmod, "chmod"},
    {&Names::chown, "chown"},
    {&Names::st_uid, "st_uid"},
    {&Names::st_gid, "st_gid"},
    {&Names::replace, "replace"},
    {&Names::unlink, "unlink"},
    {&Names::environ, "environ"},
    {&Names::method, "method"},
    {&Names::uri, "uri"},
    {&Names::headers, "headers"},
    {&Names::params, "params"},
    {&Names::body_str, "body_str"},
    {&Names::json, "json"},
    {&Names::timeout, "timeout"},
    {&Names::x_api_signature_nonce, "X-API-SIGNATURE-NONCE"},
    {&Names::x_api_signature_version, "X-API-SIGNATURE-VERSION"},
    {&Names::x_timestamp, "X-TIMESTAMP"},
    {&Names::x_app_id, "X-APP-ID"},
    {&Names::x_signature, "X-SIGNATURE"},
    {&Names::version_1_0, "1.0"},
    {&Names::post_method, "POST"},
    {&Names::env_base_url, "TOLVANE_BASE_URL"},
    {&Names::env_secret, "TOLVANE_SECRET"},
    {&Names::env_nonce, "TOLVANE_NONCE"},
    {&Names::env_app_id, "TOLVANE_APP_ID"},
    {&Names::env_timeout, "TOLVANE_TIMEOUT"},
    {&Names::mode_wb, "wb"},
    {&Names::mode_rb, "rb"},
    {&Names::no_file_marker, "$"},
    {&Names::default_last_id_file, "last_id.pkl"},
};

// A reporter's row, made ready: its code object, its path and keys interned.
int ready_report(Report& report, const ReporterDefinition& definition, PyObject* directory)
{
    if (!(report.code = host::make_code(definition.function, directory))) return -1;
    if (!(report.path = PyUnicode_InternFromString(definition.path))) return -1;
    report.key_count = definition.keys.size();
    for (std::size_t i = 0; i < report.key_count; ++i) {
        if (!(report.keys[i] = PyUnicode_InternFromString(definition.keys[i]))) return -1;
    }
    report.lines = ReportLines(report.code->first_line);
    return 0;
}

}  // namespace

int ready(PyObject* directory)
{
    if (host::intern_names(state.names, name_table) < 0) return -1;
    Py_XSETREF(state.signature_keywords,
               PyTuple_Pack(5, names.method, names.uri, names.headers, names.params, names.body_str));
    if (!state.signature_keywords) return -1;
    Py_XSETREF(state.post_keywords, PyTuple_Pack(3, names.headers, names.json, names.timeout));
    if (!state.post_keywords) return -1;
    for (std::size_t i = 0; i < reporter_count; ++i) {
        if (ready_report(state.reports[i], reporter_definitions[i], directory) < 0) return -1;
    }
    if (!(state.save_last_id = host::make_code(save_last_id_function, directory))) return -1;
    if (!(state.load_last_id = host::make_code(load_last_id_function, directory))) return -1;
    return 0;
}

}  // namespace tolvane::callbacks
