// Objects the module keeps for the life of the process.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/python.hpp"
#include "common/glue/ref.hpp"

#include <source_location>
#include <utility>

namespace glue {

// A string or number the module creates once at execution and keeps for the
// life of the process. Each source file declares the constants it uses next
// to the code that uses them; `create_all` makes those not made yet, so an
// import that failed half-way and is tried again finds the rest in place.
class Constant {
public:
    static Constant text(const char* s) { return Constant(Kind::Text, s, 0.0, 0); }
    static Constant real(double d) { return Constant(Kind::Real, nullptr, d, 0); }
    static Constant integer(long n) { return Constant(Kind::Integer, nullptr, 0.0, n); }

    Constant(const Constant&) = delete;
    Constant& operator=(const Constant&) = delete;

    PyObject* get() const noexcept { return object_; }
    operator PyObject*() const noexcept { return object_; }

    static void create_all(std::source_location where = std::source_location::current()) {
        for (Constant* c = head(); c != nullptr; c = c->next_) {
            if (c->object_ != nullptr) continue;
            switch (c->kind_) {
                case Kind::Text: c->object_ = PyUnicode_InternFromString(c->text_); break;
                case Kind::Real: c->object_ = PyFloat_FromDouble(c->real_); break;
                case Kind::Integer: c->object_ = PyLong_FromLong(c->integer_); break;
            }
            if (c->object_ == nullptr) throw PyError{where};
        }
    }

private:
    enum class Kind { Text, Real, Integer };
    // Factories return prvalues, so this runs on the object's final address.
    Constant(Kind k, const char* t, double r, long n) : kind_(k), text_(t), real_(r), integer_(n), next_(head()) {
        head() = this;
    }
    static Constant*& head() noexcept {
        static Constant* first = nullptr;
        return first;
    }

    Kind kind_;
    const char* text_;
    double real_;
    long integer_;
    PyObject* object_ = nullptr;
    Constant* next_;
};

// A module-lifetime reference held in a static: set once, dropped on reset.
class Slot {
public:
    PyObject* get() const noexcept { return object_; }
    operator PyObject*() const noexcept { return object_; }
    void set(Ref r) { let_go(std::exchange(object_, r.release())); }
    void clear() { let_go(std::exchange(object_, nullptr)); }

private:
    PyObject* object_ = nullptr;
};

}  // namespace glue
