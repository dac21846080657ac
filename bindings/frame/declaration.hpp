#pragma once
// The one description of a Python-facing callable: what it is bound to, its name, its parameters
// with the default each shows, and its docstring. The argument binding, the lookup of an
// argument by its name and the docstring with the text signature CPython reads from it are all
// derived from this description, so they cannot disagree.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ovik::py {

struct Param {
    const char* name;
    // The default as the text signature shows it; nullptr for a required parameter.
    const char* default_text = nullptr;

    constexpr bool required() const { return default_text == nullptr; }
};

// Decides the text signature's first entry and how argument errors name the callable:
// "Class.method()", "function()" or "Class.__new__()".
enum class Callable { Method, Function, Constructor };

template <std::size_t N>
struct Declaration {
    Callable callable;
    const char* name;  // the class name for a constructor
    std::array<Param, N> params;
    std::string_view doc;  // the docstring after the text signature

    // The position of the parameter called `param`; a name not declared stops the compilation.
    consteval std::size_t index_of(std::string_view param) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (param == params[i].name) return i;
        }
        throw "no parameter of this name is declared";
    }
};

template <std::size_t N>
consteval Declaration<N> method(const char* name, const Param (&params)[N], std::string_view doc = {}) {
    return {Callable::Method, name, std::to_array(params), doc};
}
// A separate name: a braced single parameter, method("f", {{"x"}}), would also convert to a docstring.
consteval Declaration<0> noargs_method(const char* name, std::string_view doc = {}) {
    return {Callable::Method, name, {}, doc};
}
template <std::size_t N>
consteval Declaration<N> function(const char* name, const Param (&params)[N], std::string_view doc) {
    return {Callable::Function, name, std::to_array(params), doc};
}
// Named apart from the classes' `constructor` member it initialises.
template <std::size_t N>
consteval Declaration<N> constructor_declaration(const char* class_name, const std::array<Param, N>& params,
                                                 std::string_view doc) {
    return {Callable::Constructor, class_name, params, doc};
}

namespace detail {

// "name($self, a, b=1)\n--\n\n" followed by the docstring: CPython takes the text signature from
// the docstring's first line.
template <std::size_t N>
constexpr std::string render_docstring(const Declaration<N>& decl) {
    std::string text(decl.name);
    text += '(';
    const char* separator = "";
    if (decl.callable == Callable::Method) {
        text += "$self";
        separator = ", ";
    }
    for (const Param& p : decl.params) {
        text += separator;
        text += p.name;
        if (!p.required()) {
            text += '=';
            text += p.default_text;
        }
        separator = ", ";
    }
    text += ")\n--\n\n";
    text += decl.doc;
    return text;
}

template <auto Render>
struct StaticText {
    static constexpr std::size_t size = Render().size();
    static constexpr std::array<char, size + 1> text = [] {
        std::array<char, size + 1> out{};
        const std::string rendered = Render();
        std::copy(rendered.begin(), rendered.end(), out.begin());
        return out;
    }();
};

}  // namespace detail

// The text `Render` returns, computed when the program is compiled and kept as a constant.
template <auto Render>
constexpr const char* static_text() {
    return detail::StaticText<Render>::text.data();
}

// The module every class and function declared here belongs to.
inline constexpr std::string_view kModuleName = "ovik._ovik_core";

// "ovik._ovik_core.<name>": the name a class is created under.
template <const auto& Decl>
constexpr const char* qualified_name() {
    return static_text<[] { return std::string(kModuleName) + "." + Decl.name; }>();
}

// The docstring CPython receives for `Decl`, text signature first.
template <const auto& Decl>
constexpr const char* docstring() {
    return static_text<[] { return detail::render_docstring(Decl); }>();
}

}  // namespace ovik::py
