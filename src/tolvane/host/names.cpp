#include "host/names.h"

namespace tolvane::host {

namespace {

constexpr NameTable<Names> name_table[] = {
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
    {&Names::lower, "lower"},
    {&Names::upper, "upper"},
    {&Names::strip, "strip"},
    {&Names::replace, "replace"},
    {&Names::encode, "encode"},
    {&Names::decode, "decode"},
    {&Names::get, "get"},
    {&Names::keys, "keys"},
    {&Names::utf_8, "utf-8"},
    {&Names::empty, ""},
};

}  // namespace

int intern_runtime_names(Names& names) { return intern_names(names, name_table); }

}  // namespace tolvane::host
