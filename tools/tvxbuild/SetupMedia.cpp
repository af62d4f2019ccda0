/*
 * Builds the archive library that ships beside a setup. One function picks a default library for a
 * given engine, and the other copies its image and adds the message file, passing stream failures
 * on as std::runtime_error.
 */
#include "SetupMedia.h"

#include <stdexcept>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "script/StubImage.h"

namespace fs = std::filesystem;

namespace tvxbuild {

fs::path DefaultArchiveLibrary(const fs::path& engine) {
    const fs::path dir = engine.parent_path();
    std::error_code ec;
    // With an error code, a folder that cannot be read counts as having no library. The fallback
    // path below is returned without a check that it exists.
    if (fs::is_regular_file(dir / "zet.lib", ec)) return dir / "zet.lib";
    return dir.parent_path() / "lib" / "zet.lib";
}

void WriteArchiveLibrary(const fs::path& library, const fs::path& messageFile, const fs::path& folder) {
    try {
        const fs::path target = folder / "zet.lib";
        std::error_code ec;
        // Compares the files themselves, not the spelling of their paths. Creating the target
        // would empty the library before it was read. A target that does not exist yet sets ec and
        // gives false, so the build goes on.
        if (fs::equivalent(library, target, ec))
            throw std::runtime_error("the archive library cannot be its own target: " + target.string());
        const uint32_t end = tarvex::GetImageEnd(library.string());
        rtl::TFileStream source(library.string(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream messages(messageFile.string(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream out(target.string(), rtl::fmCreate);
        out.CopyFrom(source, end);
        if (messages.Size() > 0) out.CopyFrom(messages, 0);
    } catch (const rtl::Exception& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace tvxbuild
