#pragma once
// Functions looked up in a library opened at run time (dlopen), for the libraries the program
// loads only when it needs them.
#include <dlfcn.h>

#include <bit>
#include <type_traits>

namespace kelvoro::core {

// Sets `function` to the library's `name`; false, leaving it as it was, when the library has none.
template <typename Function> bool resolve_function(void* library, const char* name, Function& function) {
    static_assert(std::is_pointer_v<Function> && std::is_function_v<std::remove_pointer_t<Function>>);
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr)
        return false;
    function = std::bit_cast<Function>(symbol);
    return true;
}

} // namespace kelvoro::core
