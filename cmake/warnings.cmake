# Warning flags shared by every target of the project.
add_library(tort_warnings INTERFACE)
target_compile_options(tort_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough -Wmissing-declarations)
if(TORT_WERROR)
    target_compile_options(tort_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang's -Wconversion includes sign conversions, which the unsigned indexing of the
    # containers' int element access would flag everywhere; GCC's does not.
    target_compile_options(tort_warnings INTERFACE -Wno-sign-conversion)
endif()
