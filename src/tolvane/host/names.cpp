#include "host/names.h"

#include <utility>

namespace tolvane::host {

Names names;
Keywords keywords;

namespace {

constexpr std::pair<PyObject* Names::*, const char*> name_table[] = {
    {&Names::get, "get"},
    {&Names::upper, "upper"},
    {&Names::lower, "lower"},
    {&Names::encode, "encode"},
    {&Names::decode, "decode"},
    {&Names::strip, "strip"},
    {&Names::keys, "keys"},
    {&Names::replace, "replace"},
    {&Names::parse, "parse"},
    {&Names::quote, "quote"},
    {&Names::new_, "new"},
    {&Names::sha1, "sha1"},
    {&Names::md5, "md5"},
    {&Names::update, "update"},
    {&Names::digest, "digest"},
    {&Names::b64encode, "b64encode"},
    {&Names::secret, "secret"},
    {&Names::calculate_signature, "calculate_signature"},
    {&Names::build_canonicalized_parameters, "build_canonicalized_parameters"},
    {&Names::calculate_content_md5, "calculate_content_md5"},
    {&Names::time, "time"},
    {&Names::dumps, "dumps"},
    {&Names::loads, "loads"},
    {&Names::post, "post"},
    {&Names::text, "text"},
    {&Names::path, "path"},
    {&Names::exists, "exists"},
    {&Names::dump, "dump"},
    {&Names::load, "load"},
    {&Names::flush, "flush"},
    {&Names::fileno, "fileno"},
    {&Names::fsync, "fsync"},
    {&Names::stat, "stat"},
    {&Names::st_mode, "st_mode"},
    {&Names::realpath, "realpath"},
    {&Names::dirname, "dirname"},
    {&Names::join, "join"},
    {&Names::chmod, "chmod"},
    {&Names::chown, "chown"},
    {&Names::st_uid, "st_uid"},
    {&Names::st_gid, "st_gid"},
    {&Names::unlink, "unlink"},
    {&Names::close, "close"},
    {&Names::environ, "environ"},
    {&Names::Counter, "Counter"},
    {&Names::hashlib, "hashlib"},
    {&Names::base64, "base64"},
    {&Names::hmac, "hmac"},
    {&Names::urllib, "urllib"},
    {&Names::requests, "requests"},
    {&Names::pickle, "pickle"},
    {&Names::safe, "safe"},
    {&Names::method, "method"},
    {&Names::uri, "uri"},
    {&Names::headers, "headers"},
    {&Names::params, "params"},
    {&Names::body_str, "body_str"},
    {&Names::json, "json"},
    {&Names::timeout, "timeout"},
    {&Names::dunder_name, "__name__"},
    {&Names::dunder_module, "__module__"},
    {&Names::dunder_qualname, "__qualname__"},
    {&Names::dunder_firstlineno, "__firstlineno__"},
    {&Names::dunder_static_attributes, "__static_attributes__"},
    {&Names::dunder_builtins, "__builtins__"},
    {&Names::dunder_doc, "__doc__"},
    {&Names::dunder_package, "__package__"},
    {&Names::dunder_import, "__import__"},
    {&Names::dunder_file, "__file__"},
    {&Names::dunder_enter, "__enter__"},
    {&Names::dunder_exit, "__exit__"},
    {&Names::dunder_fspath, "__fspath__"},
    {&Names::open, "open"},
    {&Names::sorted, "sorted"},
    {&Names::format, "format"},
    {&Names::empty, ""},
    {&Names::utf_8, "utf-8"},
    {&Names::colon, ":"},
    {&Names::newline, "\n"},
    {&Names::equals, "="},
    {&Names::ampersand, "&"},
    {&Names::plus, "+"},
    {&Names::percent_20, "%20"},
    {&Names::star, "*"},
    {&Names::percent_2A, "%2A"},
    {&Names::percent_7E, "%7E"},
    {&Names::tilde, "~"},
    {&Names::accept, "application/json;responseformat=1"},
    {&Names::x_api_signature_nonce, "X-API-SIGNATURE-NONCE"},
    {&Names::x_api_signature_version, "X-API-SIGNATURE-VERSION"},
    {&Names::x_timestamp, "X-TIMESTAMP"},
    {&Names::x_app_id, "X-APP-ID"},
    {&Names::x_signature, "X-SIGNATURE"},
    {&Names::version_1_0, "1.0"},
    {&Names::post_method, "POST"},
    {&Names::tolvane_class_name, "Tolvane"},
    {&Names::mode_wb, "wb"},
    {&Names::mode_rb, "rb"},
    {&Names::no_file_marker, "$"},
    {&Names::default_last_id_file, "last_id.pkl"},
    {&Names::env_base_url, "TOLVANE_BASE_URL"},
    {&Names::env_secret, "TOLVANE_SECRET"},
    {&Names::env_nonce, "TOLVANE_NONCE"},
    {&Names::env_app_id, "TOLVANE_APP_ID"},
    {&Names::env_timeout, "TOLVANE_TIMEOUT"},
    {&Names::path_qel3d, "/api/train/callback/qel3d"},
    {&Names::path_retarget, "/api/train/callback/retarget"},
    {&Names::path_trainsim, "/api/train/callback/trainsim"},
    {&Names::path_lefttime, "/api/train/callback/lefttime"},
    {&Names::key_userId, "userId"},
    {&Names::key_taskId, "taskId"},
    {&Names::key_videoName, "videoName"},
    {&Names::key_trainState, "trainState"},
    {&Names::key_leftTime, "leftTime"},
    {&Names::key_ptUrl, "ptUrl"},
    {&Names::key_gifUrl, "gifUrl"},
    {&Names::key_retCsvUrl, "retCsvUrl"},
    {&Names::key_onnxUrl, "onnxUrl"},
    {&Names::key_npzUrl, "npzUrl"},
    {&Names::key_simCsvUrl, "simCsvUrl"},
    {&Names::key_duration, "duration"},
    {&Names::key_trainCode, "trainCode"},
    {&Names::key_trainMsg, "trainMsg"},
};

bool interned = false;

}  // namespace

int intern_names()
{
    if (interned) return 0;
    for (auto [field, text] : name_table) {
        // Interned strings live for the whole process, like the table itself.
        if (!(names.*field = PyUnicode_InternFromString(text))) return -1;
    }
    if (!(keywords.quote = PyTuple_Pack(1, names.safe))) return -1;
    if (!(keywords.calculate_signature =
              PyTuple_Pack(5, names.method, names.uri, names.headers, names.params, names.body_str))) {
        return -1;
    }
    if (!(keywords.post = PyTuple_Pack(3, names.headers, names.json, names.timeout))) return -1;
    interned = true;
    return 0;
}

}  // namespace tolvane::host
