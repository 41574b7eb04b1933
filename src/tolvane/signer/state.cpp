#include "signer/state.h"

#include <iterator>

#include "host/names.h"
#include "signer/methods.h"

namespace tolvane::signer {

SignerState state;

namespace {

constexpr host::NameTable<Names> name_table[] = {
    {&Names::parse, "parse"},
    {&Names::quote, "quote"},
    {&Names::new_, "new"},
    {&Names::sha1, "sha1"},
    {&Names::md5, "md5"},
    {&Names::update, "update"},
    {&Names::digest, "digest"},
    {&Names::b64encode, "b64encode"},
    {&Names::secret, "secret"},
    {&Names::build_canonicalized_parameters, "build_canonicalized_parameters"},
    {&Names::calculate_content_md5, "calculate_content_md5"},
    {&Names::safe, "safe"},
    {&Names::class_name, "Tolvane"},
    {&Names::empty, ""},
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
};

constexpr const host::FunctionDefinition* method_definitions[] = {
    &init_method,
    &calculate_signature_method,
    &build_canonicalized_parameters_method,
    &calculate_content_md5_method,
};
static_assert(std::size(method_definitions) == std::size(SignerState{}.methods));

}  // namespace

int ready(PyObject* directory)
{
    if (host::intern_names(state.names, name_table) < 0) return -1;
    Py_XSETREF(state.quote_keywords, PyTuple_Pack(1, names.safe));
    if (!state.quote_keywords) return -1;
    for (std::size_t i = 0; i < std::size(method_definitions); ++i) {
        if (!(state.methods[i] = host::make_code(*method_definitions[i], directory))) return -1;
    }
    return 0;
}

}  // namespace tolvane::signer
