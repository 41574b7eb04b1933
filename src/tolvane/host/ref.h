#pragma once
// An owned reference to a host object: move-only, released on every path.
#include <Python.h>

#include <utility>

namespace tolvane::host {

class Ref {
    PyObject* ptr_ = nullptr;
    explicit Ref(PyObject* p) : ptr_(p) {}

public:
    Ref() = default;
    ~Ref() { Py_XDECREF(ptr_); }

    // p is a new reference (or nullptr); the Ref now owns it.
    static Ref steal(PyObject* p) { return Ref(p); }
    // p is borrowed: take a reference of our own.
    static Ref borrow(PyObject* p) { return Ref(Py_XNewRef(p)); }
    // Duplicating is always spelled out.
    Ref new_ref() const { return Ref(Py_XNewRef(ptr_)); }

    Ref(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    // Takes the new value before the old one dies: a deallocator may run any code.
    Ref& operator=(Ref other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    PyObject* get() const { return ptr_; }                       // borrowed view
    PyObject* release() { return std::exchange(ptr_, nullptr); } // ownership leaves with it
    explicit operator bool() const { return ptr_ != nullptr; }

    // Drops the reference before the end of the scope. The module's code does this where the
    // host's interpreter, running the same statement, would have let go of the object (a
    // value it no longer keeps on its stack), so that a finaliser or a weak-reference callback
    // runs at the same point as there. Emptied first: the deallocator may run any code.
    void reset() { Py_XDECREF(std::exchange(ptr_, nullptr)); }
};

}  // namespace tolvane::host
