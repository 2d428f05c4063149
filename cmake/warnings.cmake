# Warning flags shared by every target of the project.
add_library(tort_warnings INTERFACE)
target_compile_options(tort_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough -Wmissing-declarations)
if(TORT_WERROR)
    target_compile_options(tort_warnings INTERFACE -Werror)
endif()
