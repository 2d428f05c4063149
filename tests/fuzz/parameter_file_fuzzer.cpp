// The parameter file as the host (or anyone) may leave it: any bytes are read into settings
// without a crash, and a reload keeps the previous preview values when it fails.
#include <cstddef>
#include <cstdint>

#include "io/parameter_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tort::fuzz::InputFile(data, size, "PAR.xml");
    pugi::xml_document doc;
    const bool loaded = tort::LoadParameterDocument(path, doc);
    const tort::RunSettings s = tort::ReadRunSettings(doc);
    if (!loaded && (!s.IN.empty() || s.Plan3D != 0 || s.img)) {
        __builtin_trap();  // a document that failed to load must read as empty
    }
    return 0;
}
