// A text signature parsed at compile time into keyword names and a
// PyArg format. Pure C++.
#pragma once

#include <cstddef>

namespace glue {

// The parameters of a function as its text signature lists them, "a, b,
// c=False", made into the keyword names and the PyArg format ("OO|O:name")
// at compile time, so each name is written once. A parameter with a
// default is optional; a default is a single word, never with a comma.
constexpr bool is_name_char(char c) noexcept {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// How many parameters `text` lists.
template <std::size_t N>
constexpr std::size_t parameter_count(const char (&text)[N]) noexcept {
    std::size_t count = 0;
    bool in_default = false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] == ',') in_default = false;
        if (text[i] == '=') in_default = true;
        if (!in_default && is_name_char(text[i]) && (i == 0 || !is_name_char(text[i - 1]))) ++count;
    }
    return count;
}

template <std::size_t K, std::size_t N, std::size_t F>
struct Parameters {
    char names[N]{};           // the text, each name ended by a NUL
    std::size_t start[K]{};    // where each name begins
    char format[K + F + 2]{};  // "O" per parameter, "|" before the first optional, ":" and the function's name
};

template <std::size_t K, std::size_t F, std::size_t N>
constexpr Parameters<K, N, F> parameters(const char (&function)[F], const char (&text)[N]) {
    Parameters<K, N, F> p;
    std::size_t k = 0, f = 0;
    bool in_default = false, optional = false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const char c = text[i];
        if (c == ',') in_default = false;
        if (!in_default && is_name_char(c)) {
            p.names[i] = c;
            if (i != 0 && is_name_char(text[i - 1])) continue;
            p.start[k++] = i;
            // An optional parameter has its '=' before the next comma.
            bool has_default = false;
            for (std::size_t j = i; j + 1 < N && text[j] != ','; ++j) has_default = has_default || text[j] == '=';
            if (has_default && !optional) p.format[f++] = '|';
            if (optional && !has_default) throw "a required parameter after an optional one";
            optional = optional || has_default;
            p.format[f++] = 'O';
        }
        if (c == '=') in_default = true;
    }
    if (k != K) throw "the count does not match the text";
    p.format[f++] = ':';
    for (std::size_t i = 0; i + 1 < F; ++i) p.format[f++] = function[i];
    return p;
}

}  // namespace glue
